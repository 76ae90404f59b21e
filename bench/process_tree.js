// Figures of a whole process tree (the program, its web and network processes): CPU as % of
// one core over an interval, memory as PSS and USS from smaps_rollup (never a sum of RSS).
import { readFileSync, readdirSync } from 'node:fs';

const CLOCK_TICKS = 100;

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

function cpuTicks(pids) {
  let sum = 0;
  for (const p of pids) {
    try {
      const fields = readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ');
      sum += Number(fields[11]) + Number(fields[12]);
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
  const pids = tree(pid);
  const t0 = cpuTicks(pids), w0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const t1 = cpuTicks(tree(pid)), w1 = Date.now();
  return ((t1 - t0) / CLOCK_TICKS) / ((w1 - w0) / 1000) * 100;
}

export function report(label, cpu, mem, pids) {
  console.log(`${label.padEnd(28)} cpu ${cpu.toFixed(2).padStart(6)} %   pss ${mem.pssMB.toFixed(1).padStart(6)} MB   uss ${mem.ussMB.toFixed(1).padStart(6)} MB   processes ${pids.length}`);
}
