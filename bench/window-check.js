// What the window check costs the program's main thread and the X server: the pet idling on a
// desktop with a few other applications' windows (its own 400 ms checks), then the check's
// commands called back to back from the pet page, per call. The loop includes the bridge, which
// costs the same whichever way the desktop is read.
// Usage: MV_E2E_BUILD=build-dir node bench/window-check.js [seconds idle, default 20] [calls, default 1000]
import { spawn } from 'node:child_process';
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { cpuNs, threadCpuNs, tree } from './process_tree.js';

const SECONDS = Number(process.argv[2]) || 20;
const CALLS = Number(process.argv[3]) || 1000;
const WINDOWS = 4;

const desktop = await startDesktop();
let app;
try {
  for (let i = 0; i < WINDOWS; i += 1) {
    const w = spawn('xlogo', ['-geometry', `400x300+${100 + 120 * i}+${80 + 60 * i}`], { env: desktop.env, stdio: 'ignore' });
    desktop.children.push(w);
  }
  app = await startProgram(desktop);
  try { await app.eval('bind', 'const { native } = await import("/js/native.js"); await native.closeWindow("bind"); return true;'); } catch {}
  await app.eval('pet', 'Math.random = () => 0.9; return true;');
  await sleep(3000);
  const server = desktop.children[0].pid;
  const pid = app.proc.pid;
  const figures = () => ({ main: threadCpuNs(pid, pid), server: cpuNs([server]), all: cpuNs(tree(pid)), t: process.hrtime.bigint() });
  const span = (a, b) => ({ main: b.main - a.main, server: b.server - a.server, all: b.all - a.all, ns: Number(b.t - a.t) });

  const a0 = figures();
  await sleep(SECONDS * 1000);
  const idle = span(a0, figures());
  const pct = (ns) => `${((100 * ns) / idle.ns).toFixed(3)} %`;
  console.log(`idle pet, ${WINDOWS} other windows, ${SECONDS} s: main thread ${pct(idle.main)}, X server ${pct(idle.server)}, program ${pct(idle.all)}`);

  for (const command of ['frontWindow', 'windowList']) {
    const b0 = figures();
    await app.eval('pet', `const { native } = await import('/js/native.js');
      for (let i = 0; i < ${CALLS}; i += 1) await native.${command}();
      return true;`);
    const loop = span(b0, figures());
    const us = (ns) => `${(ns / CALLS / 1000).toFixed(1)} µs`;
    console.log(`${command} x ${CALLS}: per call main thread ${us(loop.main)}, X server ${us(loop.server)}, program ${us(loop.all)}, wall ${us(loop.ns)}`);
  }
} finally {
  await app?.stop();
  await desktop.stop();
}
