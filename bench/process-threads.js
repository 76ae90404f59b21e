// CPU of each process and thread of the program's tree (% of one core) on a private desktop, after
// running an optional script in the pet page; shows where the cost of a state sits. Times come from
// schedstat (nanoseconds), and the program is not touched while it is measured.
// MV_BENCH_ENV adds environment variables to the program; MV_BENCH_PERF=file records the measured
// interval with `perf record -g` (at MV_BENCH_HZ samples a second, default 997) for `perf report`.
// Usage: MV_E2E_BUILD=build-dir [SECS=15] [MV_BENCH_ENV='{"NAME":"value"}'] [MV_BENCH_PERF=file] \
//          node bench/process-threads.js ['Math.random = () => 0.9; return true;']
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { threadCpuNs, tree } from './process_tree.js';
import fs from 'node:fs';

const SECS = Number(process.env.SECS || 15);
const extraEnv = JSON.parse(process.env.MV_BENCH_ENV || '{}');
const name = (p) => { try { return fs.readFileSync(`${p}/comm`, 'utf8').trim(); } catch { return '?'; } };
const pct = (ns) => `${((100 * ns) / (SECS * 1e9)).toFixed(3)} %`;

const d = await startDesktop();
try {
  const p = await startProgram(d, { extraEnv });
  try { await p.eval('bind', 'const { native } = await import("/js/native.js"); await native.closeWindow("bind"); return true;'); } catch {}
  await p.eval('pet', process.argv[2] || 'return 1');
  await sleep(3000);
  const before = JSON.stringify(await p.eval('pet', 'return __petDebug()'));
  await sleep(1000);
  const threads = tree(p.proc.pid).flatMap((pid) => fs.readdirSync(`/proc/${pid}/task`).map((t) => [pid, t]));
  const a0 = threads.map(([pid, t]) => threadCpuNs(pid, t));
  if (process.env.MV_BENCH_PERF) {
    const { execFileSync } = await import('node:child_process');
    execFileSync('perf', ['record', '-q', '-F', process.env.MV_BENCH_HZ || '997', '-g', '-o', process.env.MV_BENCH_PERF, '-p', tree(p.proc.pid).join(','), '--', 'sleep', String(SECS)], { stdio: 'ignore' });
  } else await sleep(SECS * 1000);
  const a1 = threads.map(([pid, t]) => threadCpuNs(pid, t));
  const per = new Map();
  threads.forEach(([pid, t], i) => {
    const dt = a1[i] - a0[i];
    per.set(pid, (per.get(pid) || 0) + dt);
    if (dt > SECS * 1e5) console.log('  ', pid, t, name(`/proc/${pid}/task/${t}`).padEnd(16), pct(dt));
  });
  let total = 0;
  for (const [pid, dt] of per) { total += dt; console.log(pid, name(`/proc/${pid}`).padEnd(16), pct(dt)); }
  console.log('total', pct(total), 'before', before, 'after', JSON.stringify(await p.eval('pet', 'return __petDebug()')));
  await p.stop();
} finally { await d.stop(); }
