import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve, pickIdle, motionStep, motionStepCount, choreoItem } from '../../dist/js/engine/choreo.js';

// The template pet's table shape: idle 4 frames, blink 1, walk 6.
const ACTIONS = {
  idle: [0, 1, 2, 3], blink: [4], walk: [5, 6, 7, 8, 9, 10], happy: [11, 12, 13], odd: 'not a list', none: [],
};

const TWO_STEPS = [1, 2, 1.1, 0.9, 5, 0, -1, -2, 0.9, 1.1, -5, 1];

test('resolve: frame actions', () => {
  const choreo = { items: [{ key: 'walk', interval: 50 }, { key: 'happy', interval: 0 }, { key: 'blink', interval: 400 }] };
  const cases = [
    { choreo: null, key: 'idle', ms: -1, play: 2400 },
    { choreo: null, key: 'blink', ms: -1, play: 600 }, // 1 x 300 x 2 is below the floor
    { choreo: null, key: 'idle', ms: 0, play: 0 },
    { choreo: null, key: 'walk', ms: 1234, play: 1234 },
    { choreo, key: 'walk', ms: -1, play: 1200, interval: 50 }, // 50 ms counts as 100
    { choreo, key: 'happy', ms: -1, play: 1800, interval: 0 }, // 0 counts as 300
    { choreo, key: 'blink', ms: -1, play: 800, interval: 400 },
  ];
  for (const c of cases) {
    const got = resolve(c.choreo, ACTIONS, c.key, c.ms);
    assert.deepEqual(got, {
      key: c.key, frames: c.key, interval: c.interval ?? 0, steps: [], stepMs: 0, loops: 1, ms: c.play,
    }, `${c.key} ${c.ms}`);
  }
});

test('resolve: combined actions', async (t) => {
  const item = { key: 'spin', base: 'walk', interval: 120, steps: TWO_STEPS, step_ms: 120, loops: 0 };
  const choreo = { items: [item] };

  await t.test('play time from steps x step time x loops, with no 600 ms floor', () => {
    const cases = [[-1, 240], [1000, 1000], [100, 240], [0, 0]];
    for (const [ms, play] of cases) {
      assert.deepEqual(resolve(choreo, ACTIONS, 'spin', ms), {
        key: 'spin', frames: 'walk', interval: 120, steps: TWO_STEPS, stepMs: 120, loops: 1, ms: play,
      }, `asked ${ms}`);
    }
  });

  await t.test('loops multiply the own length', () => {
    const looped = { items: [{ ...item, loops: 3 }] };
    const got = resolve(looped, ACTIONS, 'spin', -1);
    assert.equal(got.loops, 3);
    assert.equal(got.ms, 720);
  });

  await t.test('own frames win over an item of the same key', () => {
    const shadow = { items: [{ ...item, key: 'happy' }] };
    const got = resolve(shadow, ACTIONS, 'happy', -1);
    assert.equal(got.frames, 'happy');
    assert.deepEqual(got.steps, []);
  });

  await t.test('an item that cannot be played is not combined', () => {
    const broken = [
      { ...item, base: 'missing' },
      { ...item, base: 'none' },
      { ...item, base: 'odd' },
      { ...item, step_ms: 0 },
      { ...item, steps: [1, 2, 3, 4, 5] },
    ];
    for (const b of broken) {
      assert.equal(resolve({ items: [b] }, ACTIONS, 'spin', -1).key, 'idle', JSON.stringify(b));
    }
  });
});

test('resolve: fallbacks', () => {
  const chain = (keys, last) => ({
    items: keys.map((k, i) => ({ key: k, base: 'missing', steps: [], step_ms: 0, fallback: keys[i + 1] ?? last })),
  });
  const idle = (ms) => ({ key: 'idle', frames: 'idle', interval: 0, steps: [], stepMs: 0, loops: 1, ms });
  const cases = [
    { name: 'one hop to a frame action', choreo: chain(['a'], 'happy'), want: 'happy' },
    { name: 'three hops still found', choreo: chain(['a', 'b', 'c'], 'happy'), want: 'happy' },
    { name: 'four keys tried at most', choreo: chain(['a', 'b', 'c', 'd'], 'happy'), want: 'idle' },
    { name: 'fallback to itself stops', choreo: chain(['a'], 'a'), want: 'idle' },
    { name: 'empty fallback stops', choreo: chain(['a'], ''), want: 'idle' },
    { name: 'unknown key', choreo: null, want: 'idle' },
  ];
  for (const c of cases) {
    assert.equal(resolve(c.choreo, ACTIONS, 'a', -1).key, c.want, c.name);
  }
  // Unknown keys asked for their own length play idle for the idle frames' length, never endlessly.
  assert.deepEqual(resolve(null, ACTIONS, 'shake', -1), idle(2400));
  assert.deepEqual(resolve(null, {}, 'shake', -1), idle(600));
  assert.deepEqual(resolve(null, ACTIONS, 'shake', 0), idle(0));
  assert.deepEqual(resolve(null, ACTIONS, 'shake', 5000), idle(5000));
});

test('choreoItem finds the first item by key', () => {
  const choreo = { items: [{ key: 'x', n: 1 }, { key: 'x', n: 2 }] };
  assert.equal(choreoItem(choreo, 'x').n, 1);
  assert.equal(choreoItem(choreo, 'y'), null);
  assert.equal(choreoItem(null, 'x'), null);
  assert.equal(choreoItem({}, 'x'), null);
});

test('pickIdle', () => {
  const choreo = {
    idle_mix: [
      { key: 'never', weight: 0, emotions: [] },
      { key: 'a', weight: 1, emotions: [] },
      { key: 'sadOnly', weight: 5, emotions: ['sad'] },
      { key: 'b', weight: 3, emotions: ['calm', 'happy'] },
    ],
  };
  const cases = [
    { choreo: null, emotion: 'calm', roll: 0, want: '' },
    { choreo: { idle_mix: [{ key: 'z', weight: 0 }, { key: 'y', weight: -2 }] }, emotion: 'calm', roll: 0.5, want: '' },
    { choreo, emotion: 'calm', roll: 0, want: 'a' },
    { choreo, emotion: 'calm', roll: 0.24, want: 'a' },
    { choreo, emotion: 'calm', roll: 0.25, want: 'b' },
    { choreo, emotion: 'calm', roll: 0.999, want: 'b' },
    // Rounding that leaves no candidate picks the last.
    { choreo, emotion: 'calm', roll: 1, want: 'b' },
    { choreo, emotion: 'sad', roll: 0.5, want: 'sadOnly' },
    { choreo, emotion: 'angry', roll: 0.99, want: 'a' },
  ];
  for (const c of cases) {
    assert.equal(pickIdle(c.choreo, c.emotion, () => c.roll), c.want, `${c.emotion} ${c.roll}`);
  }
  // 'sadOnly' is never picked for another emotion, whatever the roll.
  for (let roll = 0; roll < 1; roll += 0.01) assert.notEqual(pickIdle(choreo, 'calm', () => roll), 'sadOnly');
});

test('motion steps', () => {
  const identity = { dx: 0, dy: 0, sx: 1, sy: 1, r: 0, turned: false };
  const cases = [
    { steps: TWO_STEPS, i: 0, flip: false, want: { dx: 1, dy: 2, sx: 1.1, sy: 0.9, r: 5, turned: false } },
    { steps: TWO_STEPS, i: 1, flip: false, want: { dx: -1, dy: -2, sx: 0.9, sy: 1.1, r: -5, turned: true } },
    // Mirrored with the sprite: only dx and r change sign.
    { steps: TWO_STEPS, i: 0, flip: true, want: { dx: -1, dy: 2, sx: 1.1, sy: 0.9, r: -5, turned: false } },
    { steps: [0, 0, 1, 1, 0, 0], i: 0, flip: true, want: identity },
    // An 8-number list: step 1 has only dx and dy.
    { steps: [0, 0, 1, 1, 0, 0, 7, 8], i: 1, flip: false, want: { dx: 7, dy: 8, sx: 1, sy: 1, r: 0, turned: false } },
    { steps: TWO_STEPS, i: -1, flip: false, want: identity },
    { steps: [1, 2, 3, 4, 5], i: 0, flip: false, want: identity },
    { steps: TWO_STEPS, i: 9, flip: false, want: identity },
  ];
  for (const c of cases) {
    const got = motionStep(c.steps, c.i, c.flip);
    assert.deepEqual(got, c.want, `${JSON.stringify(c.steps)} @${c.i} flip=${c.flip}`);
    assert.ok(Object.is(got.dx, c.want.dx) && Object.is(got.r, c.want.r), 'no negative zero');
  }
  assert.deepEqual([[], [1, 2, 3, 4, 5], TWO_STEPS, [...TWO_STEPS, 1]].map(motionStepCount), [0, 0, 2, 2]);
});
