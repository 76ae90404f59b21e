// Version rules of the update offer: how two program versions compare, and whether the running
// one is below the lowest version the service still serves.

// Parts beyond the third (a build number) never decide.
const COMPARED_PARTS = 3;
const PLAIN_VERSION = /^\d+\.\d+\.\d+$/;

// A part reads like a number's beginning ("10", " 2", "3rc1"); anything else counts 0.
function part(parts, i) {
  const n = Number.parseInt(parts[i] ?? '', 10);
  return Number.isNaN(n) ? 0 : n;
}

/** -1, 0 or 1 as version `a` is older than, the same as, or newer than `b`; parts compare as numbers. */
export function compareVersion(a, b) {
  const left = (typeof a === 'string' ? a : '').split('.');
  const right = (typeof b === 'string' ? b : '').split('.');
  for (let i = 0; i < COMPARED_PARTS; i += 1) {
    const x = part(left, i);
    const y = part(right, i);
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

/** True only when `minVersion` is a plain "x.y.z" and the running version is older. */
export function mustUpdate(current, minVersion) {
  return typeof minVersion === 'string' && PLAIN_VERSION.test(minVersion) && compareVersion(current, minVersion) === -1;
}
