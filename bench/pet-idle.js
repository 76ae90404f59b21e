// Cost of the pet on the desktop: CPU (% of one core) and memory (PSS, USS) of the program's whole
// process tree while the pet idles, walks and sleeps, under Xvfb + openbox + xcompmgr.
// With --bound the pet is bound to the fake service (tests/e2e/fake-service) and syncs every 10 s,
// as a user's pet does; the test build's service origin is MV_E2E_SERVICE_ORIGIN.
// MV_BENCH_ENV adds environment variables to the program, e.g. MV_BENCH_ENV='{"NAME":"value"}'.
// Usage: node bench/pet-idle.js [seconds per state, default 60] [--bound]
import path from 'node:path';
import { startDesktop, startProgram, waitFor, BUILD_DIR } from '../tests/e2e/harness.js';
import { serverCertificate, startFakeService } from '../tests/e2e/fake-service/server.js';
import { storeToken } from '../tests/e2e/keyring.js';
import { measureStates } from './pet_states.js';

const args = process.argv.slice(2);
const BOUND = args.includes('--bound');
const SECONDS = Number(args.find((a) => a !== '--bound')) || 60;
const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';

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
  app = await startProgram(desktop, { extraEnv: JSON.parse(process.env.MV_BENCH_ENV || '{}') });
  if (BOUND) await waitFor(() => fake.service.requestsTo('sync').length > 0, { what: 'the first sync', timeout: 20000 });
  console.log(BOUND ? 'bound, sync every 10 s' : 'unbound');
  await measureStates(app, SECONDS);
  if (BOUND) console.log(`sync requests: ${fake.service.requestsTo('sync').length}`);
} finally {
  await app?.stop();
  await desktop.stop();
  await fake?.close();
}
