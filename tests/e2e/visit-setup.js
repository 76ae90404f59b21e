// Shared set-up of the end-to-end files about play and visits: the fake service on the origin the
// test build was made for, clicks through xdotool, and a few names.
import path from 'node:path';
import { BUILD_DIR, sleep } from './harness.js';
import { serverCertificate, startFakeService } from './fake-service/server.js';

const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';
const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
// More than two slow passes of the click-through thread.
const POLL_SETTLE_MS = 300;

export const NATIVE = 'const { native } = await import("/js/native.js");';
export const VISITOR_TITLE = '来访的宠物';
export const js = (value) => JSON.stringify(value);

/** The fake service for this test, closed after it. */
export async function fakeServiceFor(t) {
  const { port } = new URL(SERVICE_ORIGIN);
  const fake = await startFakeService({ ...serverCertificate(CA_DIR), port: Number(port), origin: SERVICE_ORIGIN });
  t.after(() => fake.close());
  return fake.service;
}

/** xdotool on the test's display, and a click that waits for the click-through thread first. */
export function pointerOn(desktop) {
  const xdo = (...args) => desktop.x('xdotool', ...args.map(String));
  const clickAt = async (x, y, button = 1) => {
    await xdo('mousemove', Math.round(x), Math.round(y));
    await sleep(POLL_SETTLE_MS);
    await xdo('click', button);
    await sleep(300);
  };
  return { xdo, clickAt, settle: () => sleep(POLL_SETTLE_MS) };
}
