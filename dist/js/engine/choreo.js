// Decides what the pet plays for an action key: its own frames, a combined action drawn
// over a base action with motion steps, a fallback, or idle. Holds no state.

const STEP_SIZE = 6;
const MAX_KEYS_TRIED = 4;
const DEFAULT_FRAME_MS = 300;
const MIN_FRAME_MS = 100;
const MIN_OWN_MS = 600;

const IDENTITY_STEP = Object.freeze({ dx: 0, dy: 0, sx: 1, sy: 1, r: 0, turned: false });

function frameCount(actions, key) {
  const list = actions ? actions[key] : undefined;
  return Array.isArray(list) ? list.length : 0;
}

const numOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function choreoItem(choreo, key) {
  const items = choreo && Array.isArray(choreo.items) ? choreo.items : [];
  return items.find((item) => item && item.key === key) || null;
}

export function motionStepCount(steps) {
  return Array.isArray(steps) ? Math.floor(steps.length / STEP_SIZE) : 0;
}

/**
 * ms > 0 plays at least that long, 0 endlessly, below 0 for the action's own length.
 * Up to four keys are tried (the asked one and three fallbacks) so a loop of fallbacks ends.
 */
export function resolve(choreo, actions, key, ms) {
  let k = key;
  for (let tried = 0; tried < MAX_KEYS_TRIED; tried += 1) {
    const item = choreoItem(choreo, k);
    const n = frameCount(actions, k);
    if (n > 0) {
      const interval = item ? numOr(item.interval, 0) : 0;
      const frameMs = interval > 0 ? Math.max(MIN_FRAME_MS, interval) : DEFAULT_FRAME_MS;
      // Every frame is shown twice through in the action's own length.
      const own = n * frameMs * 2;
      return {
        key: k, frames: k, interval, steps: [], stepMs: 0, loops: 1,
        ms: ms < 0 ? Math.max(MIN_OWN_MS, own) : ms,
      };
    }
    const steps = item && Array.isArray(item.steps) ? item.steps : [];
    const stepMs = item ? numOr(item.step_ms, 0) : 0;
    if (item && steps.length >= STEP_SIZE && stepMs > 0 && frameCount(actions, item.base) > 0) {
      const loops = Math.max(1, numOr(item.loops, 1));
      const total = motionStepCount(steps) * stepMs * loops;
      let playMs = 0;
      if (ms < 0) playMs = total;
      else if (ms > 0) playMs = Math.max(ms, total);
      return {
        key: k, frames: item.base, interval: numOr(item.interval, 0), steps, stepMs, loops, ms: playMs,
      };
    }
    const next = item && typeof item.fallback === 'string' ? item.fallback : '';
    if (!next || next === k) break;
    k = next;
  }
  const idleOwn = Math.max(MIN_OWN_MS, frameCount(actions, 'idle') * DEFAULT_FRAME_MS * 2);
  return {
    key: 'idle', frames: 'idle', interval: 0, steps: [], stepMs: 0, loops: 1,
    ms: ms < 0 ? idleOwn : ms,
  };
}

/** An idle extra picked by weight among those fitting the emotion; '' when none fits. */
export function pickIdle(choreo, emotion, random = Math.random) {
  if (!choreo) return '';
  const mix = Array.isArray(choreo.idle_mix) ? choreo.idle_mix : [];
  const candidates = mix.filter((entry) => {
    if (!entry || numOr(entry.weight, 0) <= 0) return false;
    const emotions = Array.isArray(entry.emotions) ? entry.emotions : [];
    return emotions.length === 0 || emotions.includes(emotion);
  });
  const sum = candidates.reduce((total, entry) => total + entry.weight, 0);
  if (sum <= 0) return '';
  let roll = random() * sum;
  for (const entry of candidates) {
    roll -= entry.weight;
    if (roll < 0) return entry.key;
  }
  return candidates[candidates.length - 1].key;
}

/** Decodes step `index`; flip mirrors the sideways offset and the rotation with the sprite. */
export function motionStep(steps, index, flip) {
  if (index < 0 || !Array.isArray(steps) || steps.length < STEP_SIZE) return { ...IDENTITY_STEP };
  const at = index * STEP_SIZE;
  const read = (offset, fallback) => (at + offset < steps.length ? numOr(steps[at + offset], fallback) : fallback);
  const dx = read(0, 0);
  const r = read(4, 0);
  // 0 - v rather than -v so an unmirrored zero stays +0.
  return {
    dx: flip ? 0 - dx : dx,
    dy: read(1, 0),
    sx: read(2, 1),
    sy: read(3, 1),
    r: flip ? 0 - r : r,
    turned: read(5, 0) >= 1,
  };
}
