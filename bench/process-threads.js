// CPU of each process and thread of the program's tree (% of one core) on a private desktop, after
// running an optional script in the pet page; shows where the cost of a state sits.
// Usage: MV_E2E_BUILD=build-dir [SECS=15] node bench/process-threads.js ['Math.random = () => 0.9; return true;']
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { tree } from './process_tree.js';
import fs from 'node:fs';
const SECS = Number(process.env.SECS || 15);
const tt = (pid, t) => { try { const f = fs.readFileSync(`/proc/${pid}/task/${t}/stat`,'utf8').split(') ')[1].split(' '); return Number(f[11]) + Number(f[12]); } catch { return 0; } };
const d = await startDesktop();
try {
  const p = await startProgram(d);
  try { await p.eval('bind', 'const { native } = await import("/js/native.js"); await native.closeWindow("bind"); return true;'); } catch {}
  await p.eval('pet', process.argv[2] || 'return 1');
  await sleep(3000);
  const pids = tree(p.proc.pid);
  const threads = pids.flatMap((pid) => fs.readdirSync(`/proc/${pid}/task`).map((t) => [pid, t]));
  const a0 = threads.map(([pid, t]) => tt(pid, t));
  await sleep(SECS * 1000);
  const a1 = threads.map(([pid, t]) => tt(pid, t));
  const per = new Map();
  threads.forEach(([pid, t], i) => {
    const dt = a1[i] - a0[i];
    per.set(pid, (per.get(pid) || 0) + dt);
    if (dt > 0) console.log('  ', pid, t, fs.readFileSync(`/proc/${pid}/task/${t}/comm`,'utf8').trim(), (dt / SECS).toFixed(2) + ' %');
  });
  let total = 0;
  for (const [pid, dt] of per) { total += dt; console.log(pid, fs.readFileSync(`/proc/${pid}/comm`,'utf8').trim(), (dt / SECS).toFixed(2) + ' %'); }
  console.log('total', (total / SECS).toFixed(2) + ' %', JSON.stringify(await p.eval('pet', 'return __petDebug()')));
  await p.stop();
} finally { await d.stop(); }
