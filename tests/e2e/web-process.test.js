// The pages' web process: all four windows share one, also after it has ended unexpectedly
// (a crash of the engine, or the kernel's out-of-memory killer).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startDesktop, startProgram, waitFor, sleep } from './harness.js';
import { tree } from '../../bench/process_tree.js';

const NATIVE = 'const { native } = await import("/js/native.js");';
const WINDOWS = ['pet', 'visitor', 'bind', 'settings'];

function webProcesses(pid) {
  return tree(pid).filter((p) => {
    try { return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  });
}

test('the windows share one web process, also after it was killed', async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  const pid = program.proc.pid;
  const [first] = await waitFor(() => { const w = webProcesses(pid); return w.length === 1 && w; },
    { what: 'one web process at start', timeout: 15000 });
  for (const w of WINDOWS) await program.eval(w, 'window.__before = true; return true;');

  process.kill(first, 'SIGKILL');
  for (const w of WINDOWS) {
    await waitFor(async () => (await program.eval(w, 'return document.readyState === "complete" && !window.__before;')),
      { what: `the ${w} page loaded again`, timeout: 30000 });
  }
  await waitFor(() => { const now = webProcesses(pid); return now.length === 1 && now[0] !== first; },
    { what: 'one new web process', timeout: 15000 });
  // Not a passing state: the views stay together.
  await sleep(1000);
  assert.equal(webProcesses(pid).length, 1, 'one web process for all windows');

  // The bridge works in the new pages: an event from one reaches the others.
  for (const w of WINDOWS) {
    await program.eval(w, `${NATIVE} window.__seen = []; await native.listen('x-back', (p) => window.__seen.push(p)); return true;`);
  }
  await program.eval('settings', `${NATIVE} await native.emit('x-back', 7); return true;`);
  for (const w of WINDOWS) {
    await waitFor(async () => (await program.eval(w, 'return window.__seen;')).length === 1, { what: `the event in ${w}` });
  }
  assert.match(program.proc.output, /web process of window pet ended/);
  assert.equal(await program.eval('pet', 'return typeof __petDebug().mode;'), 'string', 'the pet runs again');
});
