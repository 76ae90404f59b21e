// The pet next to a plain X11 desktop pet (xpenguins) on the same private desktop (Xvfb + openbox
// + xcompmgr), in one run: CPU (% of one core) of each over the same seconds of each of the pet's
// states, and PSS/USS of each whole process tree. Test build needed (MV_E2E_BUILD).
// MV_BENCH_PENGUINS sets how many penguins walk (default 1: one pet against one pet).
// Usage: node bench/compare-xpenguins.js [seconds per state, default 60] [--bound]  (see pet_session.js)
import { spawn } from 'node:child_process';
import { startDesktop, sleep } from '../tests/e2e/harness.js';
import { benchArgs, startPet } from './pet_session.js';
import { measureStates } from './pet_states.js';

const { bound, seconds } = benchArgs(process.argv.slice(2));
const PENGUINS = String(Number(process.env.MV_BENCH_PENGUINS) || 1);

const desktop = await startDesktop();
let pet;
try {
  const penguins = spawn('xpenguins', ['-q', '-n', PENGUINS], { env: desktop.env, stdio: 'ignore' });
  // The desktop stops what it holds by pid, also when a step below fails.
  desktop.children.push(penguins);
  await new Promise((resolve, reject) => {
    penguins.once('spawn', resolve);
    penguins.once('error', (e) => reject(new Error(`xpenguins did not start (${e.message}); scripts/install-deps.sh --tests installs it`)));
  });
  pet = await startPet(desktop, { bound });
  await sleep(1000);
  if (penguins.exitCode !== null) throw new Error(`xpenguins exited with ${penguins.exitCode}`);
  console.log(`xpenguins: ${PENGUINS} penguin(s), pid ${penguins.pid}`);
  await measureStates(pet.app, seconds, [{ label: 'xpenguins', pid: penguins.pid }]);
  if (bound) console.log(`sync requests: ${pet.syncs()}`);
} finally {
  await pet?.close();
  await desktop.stop();
}
