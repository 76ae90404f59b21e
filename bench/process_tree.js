// Figures of a whole process tree (the program, its web and network processes): CPU as % of
// one core over an interval (threads' schedstat), memory as PSS and USS from smaps_rollup (never a sum of RSS).
import { readFileSync, readdirSync } from 'node:fs';

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch { /* gone */ }
  }
  return out;
}

export function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

/** Time on a CPU of one thread, in nanoseconds (schedstat, not 10 ms ticks); 0 once it is gone. */
export function threadCpuNs(pid, tid) {
  try { return Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]); } catch { return 0; }
}

/** Context switches of one thread so far, voluntary or not; null once it is gone. */
export function threadSwitches(pid, tid) {
  try {
    const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
    return ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']
      .reduce((sum, key) => sum + Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)[1]), 0);
  } catch {
    return null;
  }
}

/** Time on a CPU of every thread of the processes, in nanoseconds. */
export function cpuNs(pids) {
  let sum = 0;
  for (const p of pids) {
    try {
      for (const t of readdirSync(`/proc/${p}/task`)) sum += threadCpuNs(p, t);
    } catch { /* gone */ }
  }
  return sum;
}

export function memory(pids) {
  let pss = 0, uss = 0;
  for (const p of pids) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (k) => Number(text.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm'))?.[1] || 0);
      pss += kb('Pss');
      uss += kb('Private_Clean') + kb('Private_Dirty');
    } catch { /* gone */ }
  }
  return { pssMB: pss / 1024, ussMB: uss / 1024 };
}

/** CPU of the tree over seconds, as % of one core. */
export async function cpuPercent(pid, seconds) {
  const t0 = cpuNs(tree(pid)), w0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const t1 = cpuNs(tree(pid)), w1 = Date.now();
  return (100 * (t1 - t0) / 1e6) / (w1 - w0);
}

export function report(label, cpu, mem, pids) {
  console.log(`${label.padEnd(28)} cpu ${cpu.toFixed(2).padStart(6)} %   pss ${mem.pssMB.toFixed(1).padStart(6)} MB   uss ${mem.ussMB.toFixed(1).padStart(6)} MB   processes ${pids.length}`);
}
