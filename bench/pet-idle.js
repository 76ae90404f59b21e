// Cost of the pet on the desktop: CPU (% of one core) and memory (PSS, USS) of the program's whole
// process tree while the pet idles, walks and sleeps, under Xvfb + openbox + xcompmgr.
// Usage: node bench/pet-idle.js [seconds per state, default 60] [--bound]  (see pet_session.js)
import { startDesktop } from '../tests/e2e/harness.js';
import { benchArgs, startPet } from './pet_session.js';
import { measureStates } from './pet_states.js';

const { bound, seconds } = benchArgs(process.argv.slice(2));
const desktop = await startDesktop();
let pet;
try {
  pet = await startPet(desktop, { bound });
  await measureStates(pet.app, seconds);
  if (bound) console.log(`sync requests: ${pet.syncs()}`);
} finally {
  await pet?.close();
  await desktop.stop();
}
