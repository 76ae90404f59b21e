// Click-through on a real desktop: the visitor and pet windows take clicks only over their hit
// rectangles, also a click that comes right after the pointer jumps there, and a drag's release
// anywhere ends it with one "pet-mouse-up".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { startDesktop, startProgram, waitFor, sleep, PROGRAM } from './harness.js';

const skip = existsSync(PROGRAM) ? false : `no test build at ${PROGRAM}`;
const VISITOR = { x: 200, y: 150 };   // where the test puts the visitor window
const RECT = { x: 20, y: 20, w: 60, h: 60 };  // its one clickable area
const POLL_SETTLE_MS = 300;  // more than two slow passes of the polling thread

let desktop;
let app;
let below;  // xev under everything: records the clicks that fall through

const nativeCall = (win, cmd, args = {}) => app.eval(win,
  `const { native } = await import('/js/native.js'); return await native.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);
const xdo = (...args) => desktop.x('xdotool', ...args.map(String));
const pageClicks = (win) => app.eval(win, 'return window.__clicks.length;');
const fallenThrough = () => (below.text.match(/ButtonPress event/g) || []).length;

async function clickAt(x, y) {
  await xdo('mousemove', x, y);
  await sleep(POLL_SETTLE_MS);
  await xdo('click', 1);
  await sleep(200);
}

before(async () => {
  if (skip) return;
  desktop = await startDesktop({ compositor: true });
  below = spawn('xev', ['-geometry', '1280x800+0+0', '-event', 'button'], { env: desktop.env, stdio: ['ignore', 'pipe', 'ignore'] });
  below.text = '';
  below.stdout.on('data', (d) => { below.text += d; });
  desktop.children.push(below);
  await sleep(500);
  app = await startProgram(desktop);
  for (const win of ['pet', 'visitor']) {
    await app.eval(win, `window.__clicks = [];
      document.addEventListener('mousedown', (e) => window.__clicks.push([e.clientX, e.clientY]), true);
      return true;`);
  }
  await nativeCall('visitor', 'visitor_move', VISITOR);
  await nativeCall('visitor', 'visitor_show', { visible: true });
  await nativeCall('visitor', 'visitor_hit_rects', { rects: [RECT] });
});

after(async () => {
  await app?.stop();
  await desktop?.stop();
});

test('a click inside a hit rectangle reaches the page, one outside reaches the window below', { skip }, async () => {
  const pageBefore = await pageClicks('visitor');
  const belowBefore = fallenThrough();
  await clickAt(VISITOR.x + RECT.x + RECT.w / 2, VISITOR.y + RECT.y + RECT.h / 2);
  assert.equal(await pageClicks('visitor'), pageBefore + 1, 'the page took the click');
  assert.equal(fallenThrough(), belowBefore, 'nothing fell through');

  await clickAt(VISITOR.x + 200, VISITOR.y + 200);  // inside the window, outside the rectangle
  assert.equal(await pageClicks('visitor'), pageBefore + 1, 'the page saw nothing');
  assert.equal(fallenThrough(), belowBefore + 1, 'the window below took the click');

  // The rectangle's own edge still belongs to it.
  await clickAt(VISITOR.x + RECT.x + RECT.w, VISITOR.y + RECT.y + RECT.h);
  assert.equal(await pageClicks('visitor'), pageBefore + 2);
});

test('a hidden visitor shown again is click-through outside its rectangles at once', { skip }, async () => {
  await nativeCall('visitor', 'visitor_show', { visible: false });
  await xdo('mousemove', VISITOR.x + 150, VISITOR.y + 150);
  await sleep(POLL_SETTLE_MS);
  await nativeCall('visitor', 'visitor_show', { visible: true });
  await sleep(100);  // the window manager maps it again
  const belowBefore = fallenThrough();
  const pageBefore = await pageClicks('visitor');
  await xdo('click', 1);
  await sleep(200);
  assert.equal(fallenThrough(), belowBefore + 1);
  assert.equal(await pageClicks('visitor'), pageBefore);
});

test('a click right after the pointer jumps onto the pet reaches it; one beside it falls through', { skip }, async () => {
  // The pet stands still on the floor for this test.
  await app.eval('pet', `localStorage.setItem('mv-desktop-roam', '0'); localStorage.setItem('mv-desktop-perch', '0');
    return true;`);
  await waitFor(async () => (await app.eval('pet', 'return __petDebug().mode;')) !== 'walk', { what: 'the pet standing still' });
  const at = await app.eval('pet', 'return __petDebug();');
  // Medium size: the pet's 128 x 112 box stands centred at the window's bottom.
  const onPet = { x: at.x + 130, y: at.y + 240 };
  const beside = { x: at.x + 10, y: at.y + 290 };
  for (const [where, target, delay] of [['on the pet', onPet, '0.03'], ['on the pet', onPet, '0'], ['beside it', beside, '0.03']]) {
    await xdo('mousemove', 1200, 40);  // far away: the polling thread sleeps its long sleep
    await sleep(POLL_SETTLE_MS);
    const pageBefore = await pageClicks('pet');
    const belowBefore = fallenThrough();
    // One xdotool run: the click follows the jump by the delay, not by a process start.
    await xdo('mousemove', target.x, target.y, 'sleep', delay, 'click', 1);
    await sleep(300);
    const onThePet = where === 'on the pet';
    assert.equal(await pageClicks('pet'), pageBefore + (onThePet ? 1 : 0), `${where}, ${delay} s later: the pet page`);
    assert.equal(fallenThrough(), belowBefore + (onThePet ? 0 : 1), `${where}, ${delay} s later: the window below`);
  }
});

test('a drag released anywhere ends with exactly one pet-mouse-up', { skip }, async () => {
  await app.eval('pet', `const { native } = await import('/js/native.js');
    window.__ups = 0;
    await native.listen('pet-mouse-up', () => { window.__ups += 1; });
    return true;`);
  await xdo('mousemove', 1200, 100);  // far from the pet, over the window below
  await xdo('mousedown', 1);
  await nativeCall('pet', 'pet_drag', { active: true });
  await sleep(POLL_SETTLE_MS);
  assert.equal(await app.eval('pet', 'return window.__ups;'), 0, 'the button is still down');
  await xdo('mouseup', 1);
  await waitFor(async () => (await app.eval('pet', 'return window.__ups;')) === 1, { timeout: 2000, what: 'pet-mouse-up' });
  await sleep(POLL_SETTLE_MS);
  assert.equal(await app.eval('pet', 'return window.__ups;'), 1, 'only one');
});
