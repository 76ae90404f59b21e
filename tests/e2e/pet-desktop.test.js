// The real program on a private desktop: the pet stands on the work area's bottom, idles, sleeps,
// is picked up, thrown and lands, and climbs onto an xterm in front.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { startDesktop, startProgram, waitFor, sleep, PROGRAM } from './harness.js';

const WINDOW_H = 300;
const BOX = { x: 66, y: 184, w: 128, h: 112 }; // medium size inside the 260 x 300 window

let desktop;
let app;
const skip = existsSync(PROGRAM) ? false : `no test build at ${PROGRAM}`;

const debug = () => app.eval('pet', 'return __petDebug();');
const invoke = (cmd, args) => app.eval('pet',
  `const { native } = await import('/js/native.js'); return await native.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);
const xdo = (...args) => desktop.x('xdotool', ...args);

before(async () => {
  if (skip) return;
  desktop = await startDesktop();
  app = await startProgram(desktop);
  await waitFor(async () => (await debug()).mode !== undefined, { what: 'the pet script' });
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

test('the pet appears standing on the bottom of the work area and idles', { skip }, async () => {
  const area = await invoke('pet_work_area');
  const state = await waitFor(async () => {
    const d = await debug();
    return d.y === area.y + area.height - WINDOW_H && d;
  }, { what: 'the pet on the floor' });
  assert.equal(state.perch, 'floor');
  assert.ok(['idle', 'react', 'walk'].includes(state.mode), state.mode);
  const pos = await invoke('pet_position');
  assert.deepEqual([Math.round(pos.x), Math.round(pos.y)], [state.x, state.y], 'the window is where the script put it');
  assert.match(app.readLog(), /play mode=idle key=/);
});

test('picked up, thrown and landed', { skip }, async () => {
  await app.eval('pet', 'Math.random = () => 0.9; return true;');
  const start = await debug();
  const x = start.x + BOX.x + BOX.w / 2;
  const y = start.y + BOX.y + BOX.h / 2;
  await xdo('mousemove', String(x), String(y));
  await sleep(400);  // the click-through switch follows the pointer within a slow poll pass
  await xdo('mousedown', '1');
  for (let i = 1; i <= 10; i += 1) {
    await xdo('mousemove', String(x + i * 4), String(y - i * 30));
    await sleep(30);
  }
  assert.equal((await debug()).mode, 'held');
  await xdo('mouseup', '1');
  await waitFor(async () => ['react', 'idle'].includes((await debug()).mode) && (await debug()).y === start.y,
    { what: 'the landing', timeout: 8000 });
  assert.match(app.readLog(), /landed impact=\d+\.\d/);
});

test('do-not-disturb at start puts the pet to sleep', { skip }, async () => {
  await app.eval('pet', `localStorage.setItem('mv-desktop-dnd-until', '${Date.now() + 3_600_000}'); location.reload(); return true;`);
  await waitFor(async () => (await app.eval('pet', 'return typeof __petDebug === "function" && __petDebug().mode;')) === 'sleep',
    { what: 'the sleeping pet', timeout: 15000 });
  await app.eval('pet', `localStorage.removeItem('mv-desktop-dnd-until'); location.reload(); return true;`);
  await waitFor(async () => (await app.eval('pet', 'return typeof __petDebug === "function" && __petDebug().mode;')) === 'idle',
    { what: 'the pet awake again', timeout: 15000 });
});

test('an xterm in front takes the pet onto its top edge', { skip }, async () => {
  const xterm = spawn('xterm', ['-geometry', '120x30+200+250'], { env: desktop.env, stdio: 'ignore' });
  desktop.children.push(xterm);
  const front = await waitFor(async () => invoke('front_window'), { what: 'the xterm in front' });
  const perched = await waitFor(async () => {
    const d = await debug();
    return d.perch === 'window' && d.y === front.y - WINDOW_H + 4 && d;
  }, { what: 'the pet on the xterm', timeout: 8000 });
  assert.ok(perched.x + BOX.x >= front.x && perched.x + BOX.x + BOX.w <= front.x + front.width);
  // Told of the move by the shell, the pet follows at the next checks, not the slow backstop's.
  const moved = spawnSync('wmctrl', ['-i', '-r', String(front.id), '-e', `0,${front.x + 30},-1,-1,-1`], { env: desktop.env });
  assert.equal(moved.status, 0);
  const there = await waitFor(async () => {
    const f = await invoke('front_window');
    return f && f.x !== front.x && f;
  }, { what: 'the xterm moved' });
  await waitFor(async () => (await debug()).x === perched.x + there.x - front.x,
    { what: 'the pet moved with the xterm', timeout: 2000 });
  xterm.kill();
  await waitFor(async () => (await debug()).perch === 'floor', { what: 'the fall when the xterm closes', timeout: 8000 });
});
