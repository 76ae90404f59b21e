import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  swingNew, swingDrive, swingStep, throwVelocity, bodyNew, bodyStep,
  impactLevel, landSteps, airTransform, MAX_THROW,
} from '../../dist/js/engine/physics.js';

const close = (actual, expected, eps = 1e-9) =>
  assert.ok(Math.abs(actual - expected) < eps, `${actual} is not ${expected}`);

/** Steps a body until it settles; returns the landings and the step count. */
function fly(body, limit = 500) {
  const landings = [];
  for (let step = 1; step <= limit; step += 1) {
    const res = bodyStep(body);
    if (res.landed) landings.push({ step, impact: res.impact, vy: body.vy, vx: body.vx });
    if (res.settled) return { landings, steps: step };
  }
  throw new Error('body never settled');
}

test('swing', async (t) => {
  await t.test('drive blends the pointer move and is limited to the throw speed', () => {
    const s = swingNew();
    swingDrive(s, 10);
    close(s.drive, 6);
    swingDrive(s, 10);
    close(s.drive, 8.4);
    swingDrive(s, 100);
    assert.equal(s.drive, MAX_THROW);
    swingDrive(s, -1000);
    assert.equal(s.drive, -MAX_THROW);
  });

  await t.test('a pointer moving right turns the pet anticlockwise first', () => {
    const s = swingNew();
    swingDrive(s, 10);
    swingStep(s);
    assert.ok(s.angle < 0);
  });

  await t.test('the swing target is limited to 30 degrees', () => {
    const s = { angle: 0, vel: 0, drive: 26 };
    swingStep(s);
    // target -30 (not -62.4): vel = -30 * 0.09 * 0.86
    close(s.vel, -30 * 0.09 * 0.86);
  });

  await t.test('a swing left alone decays to exactly zero and stays there', () => {
    const s = swingNew();
    swingDrive(s, 20);
    for (let i = 0; i < 20; i += 1) swingStep(s);
    assert.notEqual(s.angle, 0);
    for (let i = 0; i < 2000 && (s.angle || s.vel || s.drive); i += 1) swingStep(s);
    assert.deepEqual(s, { angle: 0, vel: 0, drive: 0 });
    swingStep(s);
    assert.deepEqual(s, { angle: 0, vel: 0, drive: 0 });
  });
});

test('throw velocity', () => {
  const cases = [
    [[30, -20], [26, -8]],
    [[-5, 4], [-4.5, 3.6]],
    [[-100, 100], [-26, 26]],
    [[0, 0], [0, 0]],
  ];
  for (const [[dx, dy], [vx, vy]] of cases) {
    const [gotX, gotY] = throwVelocity(dx, dy);
    close(gotX, vx);
    close(gotY, vy);
  }
});

test('falling body', async (t) => {
  await t.test('dropped from 100 px: two landings, one bounce, settles at the second', () => {
    const b = bodyNew(0, 100, 0, 0, -1000, 1000);
    const { landings, steps } = fly(b);
    assert.equal(landings.length, 2);
    assert.equal(landings[0].step, 15);
    close(landings[0].impact, 13.5, 1e-9);
    close(landings[0].vy, 4.59, 1e-9);
    assert.equal(landings[1].step, 25);
    close(landings[1].impact, 4.41, 0.01);
    assert.equal(steps, 25);
    assert.equal(b.lift, 0);
    assert.equal(b.bounces, 2);
  });

  await t.test('a body given sideways speed slides with friction after its bounces', () => {
    const b = bodyNew(0, 100, 5, 0, -10000, 10000);
    const { landings, steps } = fly(b);
    assert.ok(landings.length > 2);
    for (const landing of landings.slice(2)) {
      close(landing.impact, 0.9, 1e-12);
      assert.equal(landing.vy, 0);
    }
    // Every slide step keeps 78 % of the already dragged speed.
    for (let i = 3; i < landings.length - 1; i += 1) {
      close(landings[i].vx, landings[i - 1].vx * 0.992 * 0.78, 1e-9);
    }
    assert.equal(landings[landings.length - 1].step, steps);
    assert.ok(Math.abs(landings[landings.length - 2].vx) >= 0.4);
    assert.equal(b.vx, 0);
    assert.equal(b.bounces, landings.length);
  });

  await t.test('a third contact never bounces, however hard', () => {
    const b = bodyNew(0, 0, 0, -40, -1, 1);
    b.bounces = 2;
    const res = bodyStep(b);
    assert.equal(res.landed, true);
    close(res.impact, 40.9);
    assert.equal(res.settled, true);
    assert.equal(b.vy, 0);
  });

  await t.test('bounce threshold: 3.2 / 0.34 px per frame', () => {
    const cases = [
      { vy: -8.5, bounces: false }, // impact 9.4 -> up 3.196
      { vy: -8.6, bounces: true }, // impact 9.5 -> up 3.23
    ];
    for (const c of cases) {
      const b = bodyNew(0, 0, 0, c.vy, -1, 1);
      bodyStep(b);
      assert.equal(b.vy > 0, c.bounces, `vy ${c.vy}`);
    }
  });

  await t.test('at rest on the ground it settles in its first step', () => {
    const b = bodyNew(5, 0, 0, 0, 0, 10);
    assert.deepEqual(bodyStep(b), { landed: true, impact: 0.9, settled: true });
    assert.deepEqual(b, { x: 5, lift: 0, vx: 0, vy: 0, minX: 0, maxX: 10, bounces: 1 });
  });

  await t.test('walls reflect 45 % of the speed inwards', () => {
    const cases = [
      { x: 5, vx: -20, wallX: 0, sign: 1 },
      { x: 95, vx: 20, wallX: 100, sign: -1 },
    ];
    for (const c of cases) {
      const b = bodyNew(c.x, 50, c.vx, 5, 0, 100);
      const res = bodyStep(b);
      assert.equal(b.x, c.wallX);
      close(b.vx, c.sign * 20 * 0.992 * 0.45);
      assert.equal(res.landed, false);
    }
  });

  await t.test('a wall hit on the ground still lands, with friction on the reflected speed', () => {
    const b = bodyNew(2, 1, -20, -5, 0, 100);
    const res = bodyStep(b);
    assert.equal(b.x, 0);
    assert.equal(res.landed, true);
    close(res.impact, 5.9);
    close(b.vx, 20 * 0.992 * 0.45 * 0.78);
    assert.equal(b.vy, 0);
  });

  await t.test('a rising body off the ground does not land', () => {
    const b = bodyNew(0, 0, 0, 10, -1, 1);
    const res = bodyStep(b);
    assert.deepEqual(res, { landed: false, impact: 0, settled: false });
    close(b.lift, 9.1);
  });
});

test('impact levels and landing steps', () => {
  for (const [impact, level] of [[0, 'soft'], [9.99, 'soft'], [10, 'hard'], [20.99, 'hard'], [21, 'crash'], [90, 'crash']]) {
    assert.equal(impactLevel(impact), level, `impact ${impact}`);
  }
  const rows = (level) => {
    const steps = landSteps(level);
    assert.equal(steps.length % 6, 0);
    const out = [];
    for (let i = 0; i < steps.length; i += 6) {
      const [dx, dy, sx, sy, r, turn] = steps.slice(i, i + 6);
      assert.deepEqual([dx, dy, turn], [0, 0, 0]);
      out.push([sx, sy, r]);
    }
    return out;
  };
  assert.deepEqual(rows('soft'), [[1.12, 0.88, 0], [0.97, 1.03, 0], [1, 1, 0]]);
  assert.deepEqual(rows('hard'), [[1.26, 0.74, 0], [0.93, 1.09, 0], [1.05, 0.96, 0], [1, 1, 0]]);
  assert.deepEqual(rows('crash'), [
    [1.36, 0.64, 0], [0.9, 1.12, 0], [1.08, 0.93, -5], [1, 1, 5], [1.03, 0.97, -3], [1, 1, 2], [1, 1, 0],
  ]);
  assert.deepEqual(rows('bogus'), rows('soft'));
  // Each call gives a list of its own: the caller may clear or change it.
  const first = landSteps('hard');
  first.length = 0;
  assert.equal(landSteps('hard').length, 24);
});

test('air transform', () => {
  const cases = [
    { args: [true, 12, 10, 0], want: { r: 12, sx: 0.94, sy: 1.06, ox: 0.5, oy: 0.08 } },
    { args: [true, -3, 6, 0], want: { r: -3, sx: 1, sy: 1, ox: 0.5, oy: 0.08 } },
    { args: [false, 0, 0, 30], want: { r: 0, sx: 1, sy: 1, ox: 0.5, oy: 1 } },
    { args: [false, 0, 5, 30], want: { r: 18, sx: 1, sy: 1, ox: 0.5, oy: 0.55 } },
    { args: [false, 0, 5, -30], want: { r: -18, sx: 1, sy: 1, ox: 0.5, oy: 0.55 } },
    { args: [false, 0, 5, 5], want: { r: 7, sx: 1, sy: 1, ox: 0.5, oy: 0.55 } },
  ];
  for (const { args, want } of cases) {
    const got = airTransform(...args);
    for (const k of Object.keys(want)) close(got[k], want[k], 1e-12);
  }
});
