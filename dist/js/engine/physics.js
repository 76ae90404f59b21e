// Pure arithmetic of a pet that is held, swung, thrown, falling and landing.
// Speeds are logical px per animation frame with no time delta; vertical values point up.

export const GRAVITY = 0.9;
export const AIR_DRAG = 0.992;
export const GROUND_FRICTION = 0.78;
export const RESTITUTION = 0.34;
export const WALL_BOUNCE = 0.45;
export const MAX_THROW = 26;

const MIN_BOUNCE_SPEED = 3.2;
const MAX_BOUNCES = 2;
const SETTLE_SPEED = 0.4;

const THROW_FACTOR = 0.9;
const MAX_THROW_DOWN = -8;

const DRIVE_KEEP = 0.4;
const DRIVE_TAKE = 0.6;
const ANGLE_PER_DRIVE = 2.4;
const MAX_SWING_ANGLE = 30;
const SWING_SPRING = 0.09;
const SWING_DAMPING = 0.86;
const DRIVE_DECAY = 0.8;
const SWING_REST = 0.05;

const HARD_IMPACT = 10;
const CRASH_IMPACT = 21;

const HELD_STRETCH = 1.06;
const HELD_STRETCH_LIFT = 6;
const TILT_PER_SPEED = 1.4;
const MAX_TILT = 18;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** A swing at rest: the pet hangs straight down. */
export function swingNew() {
  return { angle: 0, vel: 0, drive: 0 };
}

/** Blends the pointer's latest horizontal move into the swing's drive. */
export function swingDrive(s, dxPerFrame) {
  s.drive = clamp(s.drive * DRIVE_KEEP + dxPerFrame * DRIVE_TAKE, -MAX_THROW, MAX_THROW);
}

/** Advances the dangling swing by one frame: a damped spring towards the drive's lean. */
export function swingStep(s) {
  const target = clamp(-s.drive * ANGLE_PER_DRIVE, -MAX_SWING_ANGLE, MAX_SWING_ANGLE);
  s.vel = (s.vel + (target - s.angle) * SWING_SPRING) * SWING_DAMPING;
  s.angle += s.vel;
  s.drive *= DRIVE_DECAY;
  // Snap to rest so an idle swing stops redrawing instead of creeping forever.
  if (Math.abs(s.angle) < SWING_REST && Math.abs(s.vel) < SWING_REST && Math.abs(s.drive) < SWING_REST) {
    s.angle = 0;
    s.vel = 0;
    s.drive = 0;
  }
}

/** Release speed from the pointer's latest move: fast up and sideways, gentle downwards. */
export function throwVelocity(dxPerFrame, dyUpPerFrame) {
  return [
    clamp(dxPerFrame * THROW_FACTOR, -MAX_THROW, MAX_THROW),
    clamp(dyUpPerFrame * THROW_FACTOR, MAX_THROW_DOWN, MAX_THROW),
  ];
}

export function bodyNew(x, lift, vx, vy, minX, maxX) {
  return { x, lift, vx, vy, minX, maxX, bounces: 0 };
}

/** One frame of flight; speeds change before positions (semi-implicit). */
export function bodyStep(b) {
  let landed = false;
  let impact = 0;
  b.vy -= GRAVITY;
  b.vx *= AIR_DRAG;
  b.x += b.vx;
  b.lift += b.vy;
  if (b.x < b.minX) {
    b.x = b.minX;
    b.vx = Math.abs(b.vx) * WALL_BOUNCE;
  } else if (b.x > b.maxX) {
    b.x = b.maxX;
    b.vx = -Math.abs(b.vx) * WALL_BOUNCE;
  }
  if (b.lift <= 0) {
    b.lift = 0;
    if (b.vy < 0) {
      landed = true;
      impact = -b.vy;
      b.bounces += 1;
      const up = impact * RESTITUTION;
      b.vy = up >= MIN_BOUNCE_SPEED && b.bounces <= MAX_BOUNCES ? up : 0;
      b.vx *= GROUND_FRICTION;
    }
  }
  const settled = b.lift <= 0 && b.vy <= 0 && Math.abs(b.vx) < SETTLE_SPEED;
  if (settled) {
    b.vx = 0;
    b.vy = 0;
  }
  return { landed, impact, settled };
}

export function impactLevel(impact) {
  if (impact >= CRASH_IMPACT) return 'crash';
  if (impact >= HARD_IMPACT) return 'hard';
  return 'soft';
}

// (sx, sy, r) per squash step; dx, dy and the turn flag are always 0.
const LANDING = {
  soft: [[1.12, 0.88, 0], [0.97, 1.03, 0], [1, 1, 0]],
  hard: [[1.26, 0.74, 0], [0.93, 1.09, 0], [1.05, 0.96, 0], [1, 1, 0]],
  crash: [[1.36, 0.64, 0], [0.9, 1.12, 0], [1.08, 0.93, -5], [1, 1, 5], [1.03, 0.97, -3], [1, 1, 2], [1, 1, 0]],
};

/** The squash-and-rebound after a landing, as a fresh list in the motion-step format. */
export function landSteps(level) {
  const rows = level === 'crash' || level === 'hard' ? LANDING[level] : LANDING.soft;
  return rows.flatMap(([sx, sy, r]) => [0, 0, sx, sy, r, 0]);
}

/** How to draw the pet while it dangles from the pointer or flies. */
export function airTransform(held, swingAngle, lift, vx) {
  if (held) {
    const stretch = lift > HELD_STRETCH_LIFT ? HELD_STRETCH : 1;
    return { r: swingAngle, sx: 2 - stretch, sy: stretch, ox: 0.5, oy: 0.08 };
  }
  if (lift <= 0) return { r: 0, sx: 1, sy: 1, ox: 0.5, oy: 1 };
  return { r: clamp(vx * TILT_PER_SPEED, -MAX_TILT, MAX_TILT), sx: 1, sy: 1, ox: 0.5, oy: 0.55 };
}
