// Cost of the pet on the desktop: CPU (% of one core) and memory (PSS, USS) of the program's whole
// process tree while the pet idles, walks and sleeps, under Xvfb + openbox + xcompmgr.
// Usage: node bench/pet-idle.js [seconds per state, default 60]
import { startDesktop, startProgram } from '../tests/e2e/harness.js';
import { measureStates } from './pet_states.js';

const SECONDS = Number(process.argv[2]) || 60;

const desktop = await startDesktop();
let app;
try {
  app = await startProgram(desktop);
  await measureStates(app, SECONDS);
} finally {
  await app?.stop();
  await desktop.stop();
}
