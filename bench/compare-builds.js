// Two or more builds in one state, run in turn ROUNDS times (default 3) on private desktops, so a
// shared machine's drift falls on all of them alike: CPU of the process tree (% of one core) and
// its context switches a second, by thread. On a machine where each wake-up is dear (a virtual
// one), the switches change less from run to run than the CPU and show a saving sooner.
// States: idle, walk (walking all through), sleep (do-not-disturb, after a reload).
// Usage: node bench/compare-builds.js <idle|walk|sleep> <seconds> <build-dir> <build-dir> ...
import fs from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { threadCpuNs, threadSwitches, tree } from './process_tree.js';

const [state, secondsArg, ...builds] = process.argv.slice(2);
const SECS = Number(secondsArg);
const ROUNDS = Number(process.env.ROUNDS || 3);
if (!['idle', 'walk', 'sleep'].includes(state) || !(SECS > 0) || builds.length === 0) {
  console.error('usage: node bench/compare-builds.js <idle|walk|sleep> <seconds> <build-dir> ...');
  process.exit(2);
}

const SNIPPETS = {
  // A roll of 0.9 never rests, never picks an extra and never walks.
  idle: 'Math.random = () => 0.9; return true;',
  // The walk's length is rolled huge and every idle ends in a walk.
  walk: `Math.random = () => { const s = new Error().stack || '';
    if (s.includes('startWalk')) return 1e6; return s.includes('idleStep') ? 0.01 : 0.9; };
    while (__petDebug().mode !== 'walk') await new Promise((r) => setTimeout(r, 50));
    return true;`,
  sleep: `localStorage.setItem('mv-desktop-dnd-until', String(Date.now() + 3_600_000));
    setTimeout(() => location.reload(), 100); return true;`,
};

// [cpu ns, context switches] of one thread, or null once it has gone.
function threadStat(pid, tid) {
  const switches = threadSwitches(pid, tid);
  return switches === null ? null : [threadCpuNs(pid, tid), switches];
}

const threadName = (pid, tid) => {
  try { return fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim(); } catch { return '?'; }
};

async function measureOnce(build) {
  const desktop = await startDesktop();
  try {
    const program = await startProgram(desktop, { program: path.join(build, 'mivora-pet') });
    try {
      await program.eval('pet', SNIPPETS[state]);
      await sleep(state === 'sleep' ? 8000 : 3000);
      const mode = await program.eval('pet', 'return __petDebug().mode;');
      const threads = tree(program.proc.pid)
        .flatMap((pid) => fs.readdirSync(`/proc/${pid}/task`).map((tid) => [pid, tid]));
      const before = threads.map(([pid, tid]) => threadStat(pid, tid));
      await sleep(SECS * 1000);
      const after = threads.map(([pid, tid]) => threadStat(pid, tid));
      const byThread = new Map();
      let cpu = 0;
      let switches = 0;
      threads.forEach(([pid, tid], i) => {
        if (!before[i] || !after[i]) return;
        const [dc, ds] = [after[i][0] - before[i][0], after[i][1] - before[i][1]];
        cpu += dc;
        switches += ds;
        const key = `${Number(pid) === program.proc.pid ? 'ui' : 'web'}:${threadName(pid, tid)}`;
        const sum = byThread.get(key) || [0, 0];
        byThread.set(key, [sum[0] + dc, sum[1] + ds]);
      });
      const pct = (ns) => ((100 * ns) / (SECS * 1e9)).toFixed(2);
      const busy = [...byThread].filter(([, [ns]]) => ns > SECS * 2e6)
        .map(([key, [ns, n]]) => `${key} ${pct(ns)}/${Math.round(n / SECS)}`).join('  ');
      console.log(`${build} (${mode}): cpu ${pct(cpu)} %, ${Math.round(switches / SECS)} switches/s | ${busy}`);
    } finally {
      await program.stop();
    }
  } finally {
    await desktop.stop();
  }
}

console.log(`${state}, ${SECS} s a run; per thread: % of one core / switches a second`);
for (let round = 0; round < ROUNDS; round += 1) {
  for (const build of builds) await measureOnce(build);
}
