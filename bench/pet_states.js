// The pet's three states as the benchmarks measure them: the program is left alone while it is
// measured (CPU from /proc once a second), and which seconds belong to a state is read afterwards
// from the "play" lines of pet.log. Other processes (a reference pet) can be sampled over the
// very same seconds.
import { sleep, waitFor } from '../tests/e2e/harness.js';
import { cpuNs, memory, tree } from './process_tree.js';

// Mode changes from pet.log as [epoch ms, mode], oldest first.
function modeChanges(app) {
  return [...app.readLog().matchAll(/^(\d+) play mode=(\w+)/gm)].map((m) => [Number(m[1]), m[2]]);
}

function modeAt(changes, t) {
  let mode = null;
  for (const [at, m] of changes) if (at <= t) mode = m; else break;
  return mode;
}

// Seconds spent wholly in `wanted`, with the CPU each sampled tree used in them.
function countWanted(samples, changes, wanted) {
  let seconds = 0, ms = 0;
  const ns = samples[0][1].map(() => 0);
  for (let i = 1; i < samples.length; i += 1) {
    const [t0, c0] = samples[i - 1];
    const [t1, c1] = samples[i];
    const inside = modeAt(changes, t0) === wanted && !changes.some(([at]) => at > t0 && at <= t1);
    if (!inside) continue;
    seconds += 1;
    ms += t1 - t0;
    c1.forEach((c, k) => { ns[k] += c - c0[k]; });
  }
  return { seconds, ns, ms };
}

function line(label, cpu, seconds, pids) {
  const mem = memory(pids);
  return `${label.padEnd(22)} cpu ${cpu.toFixed(2).padStart(5)} % of one core over ${seconds} s   `
    + `pss ${mem.pssMB.toFixed(1)} MiB   uss ${mem.ussMB.toFixed(1)} MiB`;
}

// Samples once a second until `wanted` has held for `seconds` whole seconds (or 8 times as long
// has passed); a second counts when the pet was in that mode all through it. `others` are
// { label, pid } of processes measured over the same seconds.
async function measure(app, label, wanted, seconds, others) {
  const pids = () => [tree(app.proc.pid), ...others.map((o) => tree(o.pid))];
  const sample = () => [Date.now(), pids().map(cpuNs)];
  const samples = [];
  const deadline = Date.now() + seconds * 8000;
  let counted = 0;
  while (counted < seconds && Date.now() < deadline) {
    samples.push(sample());
    await sleep(1000);
    if (samples.length % 10 === 0) counted = countWanted(samples, modeChanges(app), wanted).seconds;
  }
  samples.push(sample());
  const got = countWanted(samples, modeChanges(app), wanted);
  const pct = (ns) => (got.seconds ? (100 * ns) / (got.ms * 1e6) : NaN);
  console.log(line(label, pct(got.ns[0]), got.seconds, tree(app.proc.pid)));
  others.forEach((o, k) => console.log(line(`  ${o.label} meanwhile`, pct(got.ns[k + 1]), got.seconds, tree(o.pid))));
}

/** Idle, walking and asleep in turn, `seconds` of each. */
export async function measureStates(app, seconds, others = []) {
  await waitFor(async () => (await app.eval('pet', 'return __petDebug().mode;')) === 'idle', { what: 'the idle pet' });
  console.log(`process tree: ${tree(app.proc.pid).length} processes; ${seconds} s per state`);

  // A roll of 0.9 never rests, never picks an extra and never walks: a plain idle, over and over.
  await app.eval('pet', 'Math.random = () => 0.9; return true;');
  await sleep(3000);
  await measure(app, 'idle', 'idle', seconds, others);

  // A roll of 0.27 gives short plain idles, each followed by a walk; only walking seconds count.
  await app.eval('pet', 'Math.random = () => 0.27; return true;');
  await measure(app, 'walking', 'walk', seconds, others);

  // Do-not-disturb at start puts the pet to sleep at once.
  await app.eval('pet', `localStorage.setItem('mv-desktop-dnd-until', '${Date.now() + 3_600_000}'); location.reload(); return true;`);
  await waitFor(async () => (await app.eval('pet', 'return typeof __petDebug === "function" && __petDebug().mode;')) === 'sleep',
    { what: 'the sleeping pet', timeout: 20000 });
  await sleep(3000);
  await measure(app, 'asleep', 'sleep', seconds, others);
}
