// The program on a private desktop as the benchmarks run it: unbound, or with --bound bound to the
// fake service (tests/e2e/fake-service) and syncing every 10 s, as a user's pet does (the test
// build's service origin is MV_E2E_SERVICE_ORIGIN). MV_BENCH_ENV adds environment variables to the
// program, e.g. MV_BENCH_ENV='{"NAME":"value"}'.
import path from 'node:path';
import { startProgram, waitFor, BUILD_DIR } from '../tests/e2e/harness.js';
import { serverCertificate, startFakeService } from '../tests/e2e/fake-service/server.js';
import { storeToken } from '../tests/e2e/keyring.js';

const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';

/** Command-line arguments of a benchmark: `[seconds] [--bound]`. */
export function benchArgs(argv, defaultSeconds = 60) {
  return {
    bound: argv.includes('--bound'),
    seconds: Number(argv.find((a) => a !== '--bound')) || defaultSeconds,
  };
}

/**
 * Starts the program on `desktop`; with `bound`, the fake service first. close() stops the
 * program and the service; syncs() counts the sync requests so far.
 */
export async function startPet(desktop, { bound }) {
  let fake = null;
  try {
    if (bound) {
      const caDir = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
      fake = await startFakeService({ ...serverCertificate(caDir), port: Number(new URL(SERVICE_ORIGIN).port), origin: SERVICE_ORIGIN });
      fake.service.setSession({ pollSeconds: 10 });
      await storeToken(desktop, fake.service.setToken().token);
    }
    const app = await startProgram(desktop, { extraEnv: JSON.parse(process.env.MV_BENCH_ENV || '{}') });
    if (bound) await waitFor(() => fake.service.requestsTo('sync').length > 0, { what: 'the first sync', timeout: 20000 });
    console.log(bound ? 'bound, sync every 10 s' : 'unbound');
    return {
      app,
      syncs: () => (fake ? fake.service.requestsTo('sync').length : 0),
      async close() { await app.stop(); await fake?.close(); },
    };
  } catch (error) {
    await fake?.close();
    throw error;
  }
}
