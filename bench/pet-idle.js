// Cost of the pet on the desktop: CPU (% of one core) and memory (PSS, USS) of the program's whole
// process tree while the pet idles, walks and sleeps, under Xvfb + openbox + xcompmgr.
// Usage: node bench/pet-idle.js [seconds per state, default 60]
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { startDesktop, startProgram, sleep, waitFor } from '../tests/e2e/harness.js';

const SECONDS = Number(process.argv[2]) || 60;
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function treeOf(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, ppid] of parent) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime + stime
    } catch { /* gone */ }
  }
  return ticks;
}

function memoryKiB(pids) {
  let pss = 0;
  let uss = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = (key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
      pss += kib('Pss');
      uss += kib('Private_Clean') + kib('Private_Dirty');
    } catch { /* gone */ }
  }
  return { pss, uss };
}

// Samples once a second and counts only the seconds in which the pet stayed in the wanted mode.
async function measure(app, label, wanted) {
  let counted = 0;
  let ticks = 0;
  let mem = { pss: 0, uss: 0 };
  const deadline = Date.now() + SECONDS * 8000;
  let before = cpuTicks(treeOf(app.proc.pid));
  let modeBefore = (await app.eval('pet', 'return __petDebug().mode;'));
  while (counted < SECONDS && Date.now() < deadline) {
    await sleep(1000);
    const after = cpuTicks(treeOf(app.proc.pid));
    const modeAfter = await app.eval('pet', 'return __petDebug().mode;');
    if (modeBefore === wanted && modeAfter === wanted) {
      counted += 1;
      ticks += after - before;
    }
    before = after;
    modeBefore = modeAfter;
  }
  mem = memoryKiB(treeOf(app.proc.pid));
  const cpu = counted ? (100 * ticks) / (TICKS_PER_SECOND * counted) : NaN;
  console.log(`${label.padEnd(8)} cpu ${cpu.toFixed(2)} % of one core over ${counted} s   `
    + `pss ${(mem.pss / 1024).toFixed(1)} MiB   uss ${(mem.uss / 1024).toFixed(1)} MiB`);
}

const desktop = await startDesktop();
let app;
try {
  app = await startProgram(desktop);
  await waitFor(async () => (await app.eval('pet', 'return __petDebug().mode;')) === 'idle', { what: 'the idle pet' });
  console.log(`process tree: ${treeOf(app.proc.pid).length} processes; ${SECONDS} s per state`);

  // A roll of 0.9 never rests, never picks an extra and never walks: a plain idle, over and over.
  await app.eval('pet', 'Math.random = () => 0.9; return true;');
  await sleep(3000);
  await measure(app, 'idle', 'idle');

  // A roll of 0.27 gives short plain idles, each followed by a walk; only walking seconds count.
  await app.eval('pet', 'Math.random = () => 0.27; return true;');
  await measure(app, 'walking', 'walk');

  // Do-not-disturb at start puts the pet to sleep at once.
  await app.eval('pet', `localStorage.setItem('mv-desktop-dnd-until', '${Date.now() + 3_600_000}'); location.reload(); return true;`);
  await waitFor(async () => (await app.eval('pet', 'return typeof __petDebug === "function" && __petDebug().mode;')) === 'sleep',
    { what: 'the sleeping pet', timeout: 20000 });
  await sleep(3000);
  await measure(app, 'asleep', 'sleep');
} finally {
  await app?.stop();
  await desktop.stop();
}
