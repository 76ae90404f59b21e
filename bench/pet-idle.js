// Cost of the pet on the desktop: CPU (% of one core) and memory (PSS, USS) of the program's whole
// process tree while the pet idles, walks and sleeps, under Xvfb + openbox + xcompmgr.
// The program is left alone while it is measured: the CPU is sampled from /proc once a second,
// and which seconds belong to a state is read afterwards from the "play" lines of pet.log.
// With --bound the pet is bound to the fake service (tests/e2e/fake-service) and syncs every 10 s,
// as a user's pet does; the test build's service origin is MV_E2E_SERVICE_ORIGIN.
// Usage: node bench/pet-idle.js [seconds per state, default 60] [--bound]
import path from 'node:path';
import { startDesktop, startProgram, sleep, waitFor, BUILD_DIR } from '../tests/e2e/harness.js';
import { serverCertificate, startFakeService } from '../tests/e2e/fake-service/server.js';
import { storeToken } from '../tests/e2e/keyring.js';
import { cpuNs, memory, tree } from './process_tree.js';

const args = process.argv.slice(2);
const BOUND = args.includes('--bound');
const SECONDS = Number(args.find((a) => a !== '--bound')) || 60;
const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';

// Mode changes from pet.log as [epoch ms, mode], oldest first.
function modeChanges(app) {
  return [...app.readLog().matchAll(/^(\d+) play mode=(\w+)/gm)].map((m) => [Number(m[1]), m[2]]);
}

function modeAt(changes, t) {
  let mode = null;
  for (const [at, m] of changes) if (at <= t) mode = m; else break;
  return mode;
}

// Samples once a second until `wanted` has held for SECONDS whole seconds (or 8 times as long
// has passed); a second counts when the pet was in that mode all through it.
async function measure(app, label, wanted) {
  const samples = [];
  const deadline = Date.now() + SECONDS * 8000;
  let counted = 0;
  while (counted < SECONDS && Date.now() < deadline) {
    samples.push([Date.now(), cpuNs(tree(app.proc.pid))]);
    await sleep(1000);
    if (samples.length % 10 === 0) counted = countWanted(samples, modeChanges(app), wanted).seconds;
  }
  samples.push([Date.now(), cpuNs(tree(app.proc.pid))]);
  const { seconds, ns, ms } = countWanted(samples, modeChanges(app), wanted);
  const mem = memory(tree(app.proc.pid));
  const cpu = seconds ? (100 * ns) / (ms * 1e6) : NaN;
  console.log(`${label.padEnd(8)} cpu ${cpu.toFixed(2)} % of one core over ${seconds} s   `
    + `pss ${mem.pssMB.toFixed(1)} MiB   uss ${mem.ussMB.toFixed(1)} MiB`);
}

function countWanted(samples, changes, wanted) {
  let seconds = 0, ns = 0, ms = 0;
  for (let i = 1; i < samples.length; i += 1) {
    const [t0, c0] = samples[i - 1];
    const [t1, c1] = samples[i];
    const inside = modeAt(changes, t0) === wanted && !changes.some(([at]) => at > t0 && at <= t1);
    if (!inside) continue;
    seconds += 1;
    ns += c1 - c0;
    ms += t1 - t0;
  }
  return { seconds, ns, ms };
}

const desktop = await startDesktop();
let app;
let fake;
try {
  if (BOUND) {
    const caDir = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
    fake = await startFakeService({ ...serverCertificate(caDir), port: Number(new URL(SERVICE_ORIGIN).port), origin: SERVICE_ORIGIN });
    fake.service.setSession({ pollSeconds: 10 });
    await storeToken(desktop, fake.service.setToken().token);
  }
  app = await startProgram(desktop);
  await waitFor(async () => (await app.eval('pet', 'return __petDebug().mode;')) === 'idle', { what: 'the idle pet' });
  if (BOUND) await waitFor(() => fake.service.requestsTo('sync').length > 0, { what: 'the first sync', timeout: 20000 });
  console.log(`process tree: ${tree(app.proc.pid).length} processes; ${SECONDS} s per state; ${BOUND ? 'bound, sync every 10 s' : 'unbound'}`);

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
  if (BOUND) console.log(`sync requests: ${fake.service.requestsTo('sync').length}`);
} finally {
  await app?.stop();
  await desktop.stop();
  await fake?.close();
}
