import { test } from 'node:test';
import assert from 'node:assert/strict';
import { framePeriodOf, framesDue, frameAtOrAfter, nextBoundary, planWalkMoves, restWake, walkWake } from '../../dist/js/engine/pace.js';

test('the frame period is the gap of single frames, whatever frames were dropped, within what a display can be', () => {
  const cases = [
    ['60 Hz with one stall', [0, 16.7, 33.3, 50, 150, 166.7, 183.3], 16.7],
    ['60 Hz on a busy machine: half the frames dropped', [0, 33.3, 50, 83.3, 116.7, 133.3, 166.7, 183.3, 216.7, 233.3], 16.7],
    ['60 Hz with jitter and one short gap', [0, 16.2, 34.1, 50, 58, 75, 91.5, 108.4], 16.7],
    ['144 Hz', [0, 6.94, 13.89, 20.83, 27.78], 6.94],
    ['too few stamps: the fallback', [0, 16.7, 33.3], 1000 / 60],
    ['nothing usable: the fallback', [5, 5, 5, 5, NaN], 1000 / 60],
    ['stalls only: no slower than 24 a second', [0, 100, 200, 300, 400], 1000 / 24],
    ['faster than any display: 240 a second', [0, 1, 2, 3, 4], 1000 / 240],
  ];
  for (const [what, stamps, want] of cases) assert.ok(Math.abs(framePeriodOf(stamps) - want) < 0.2, `${what}: ${framePeriodOf(stamps)}`);
});

test('frames are counted whole, and a timer firing a hair early still counts its frame', () => {
  const P = 1000 / 60;
  assert.equal(framesDue(100 + 2 * P - 0.5, 100, P), 2);
  assert.equal(framesDue(100 + 2 * P - 5, 100, P), 1);
  assert.equal(framesDue(90, 100, P), 0);
  assert.equal(frameAtOrAfter(100 + 33, 100, P), 100 + 2 * P);
  assert.equal(frameAtOrAfter(100 + 2 * P + 0.01, 100, P), 100 + 3 * P, 'a frame just before the moment is too early');
  assert.equal(frameAtOrAfter(100, 100, P), 100 + P, 'never the frame already counted');
  assert.equal(nextBoundary(350, 0, 170), 510);
  assert.equal(nextBoundary(340, 0, 170), 510, 'a boundary passed is not the next one');
  assert.equal(nextBoundary(5, 0, 0), Infinity);
});

// A walk as the pet window runs it: a step every frame, a move when 33 ms have passed since the
// last one, a new picture every 170 ms, a stop at the range's end or when its time is up. Woken
// at every frame, or paced: asleep until the frame that shows something, then the frames slept
// through are stepped at their own times. Both must send the same moves at the same frames and
// show the same pictures from the same frames. A planning walk also hands the shell its moves
// up to a quarter second ahead when it has none planned; the shell makes each at its frame, and
// the walk's own move on that frame only ticks it off, unless it differs.
function walk({ period, start, x, dir, lo, hi, until, paced, planning }) {
  const SPEED = 0.55;
  const picture = (t) => Math.floor((t - start) / 170);
  // Times are written as frame numbers: a picture shows from the frame at which it is drawn.
  const frameOf = (t) => Math.floor((t - start + 1) / period);
  const moves = [];
  const pictures = [];
  let lastMoveAt = -Infinity;
  let walking = true;
  let shown = null;
  let plan = [];
  const made = (t, px) => moves.push([frameOf(t), px]);
  const step = (t) => {
    let nx = x + SPEED * dir;
    if (nx <= lo || nx >= hi) {
      nx = Math.min(Math.max(nx, lo), hi);
      walking = false;
    }
    x = nx;
    if (t >= until) walking = false;
    // The shell makes the planned moves of the frames up to this one, whatever the walk does.
    while (plan.length > 0 && plan[0].at <= t) {
      const m = plan.shift();
      made(m.at, m.x);
      if (m.at === t && t - lastMoveAt >= 33 && m.x === Math.round(x)) {
        lastMoveAt = t;
        return;
      }
      if (m.at === t) plan = [];
    }
    if (t - lastMoveAt >= 33) {
      lastMoveAt = t;
      plan = [];
      made(t, Math.round(x));
    }
  };
  // The picture of frame time `t`, drawn at `drawnAt`.
  const show = (t, drawnAt = t) => {
    const p = walking ? picture(t) : 'still';
    if (p !== shown) pictures.push([frameOf(drawnAt), p]);
    shown = p;
  };
  let clock = start;
  show(clock);
  while (walking) {
    if (!paced) {
      clock += period;
      step(clock);
      show(clock);
      continue;
    }
    const room = dir > 0 ? hi - x : x - lo;
    if (planning && plan.length === 0) {
      const end = Math.min(clock + (Math.ceil(room / SPEED) - 1) * period, clock + 250, frameAtOrAfter(until, clock, period));
      plan = planWalkMoves({ clock, period, x, step: SPEED * dir, lastMoveAt, moveGap: 33, end });
    }
    const wake = walkWake({
      clock, period, lastMoveAt, moveGap: 33, pictureAt: nextBoundary(clock, start, 170),
      until, stepsToEdge: Math.ceil(room / SPEED),
    });
    // The timer fires a little late; the picture is drawn when it fires.
    const now = wake + 0.3;
    for (let n = framesDue(now, clock, period); n > 0 && walking; n -= 1) {
      clock += period;
      step(clock);
    }
    show(clock, now);
  }
  return { moves, pictures, x };
}

test('a paced walk, its moves planned or not, makes the same moves and pictures as one woken every frame', () => {
  const cases = [
    ['60 Hz, to the right until its time is up', { period: 1000 / 60, x: 400, dir: 1, until: 3000 }],
    ['60 Hz, to the left into the range end', { period: 1000 / 60, x: 40, dir: -1, until: 6000 }],
    ['144 Hz, to the right into the range end', { period: 1000 / 144, x: 960, dir: 1, until: 6000 }],
    ['75 Hz, until its time is up', { period: 1000 / 75, x: 500, dir: -1, until: 2500 }],
    ['30 Hz: every frame may move', { period: 1000 / 30, x: 500, dir: 1, until: 2000 }],
  ];
  for (const [what, c] of cases) {
    const walkOf = (paced, planning) => walk({ ...c, start: 1000, until: 1000 + c.until, lo: 0, hi: 1020, paced, planning });
    const every = walkOf(false);
    assert.ok(every.moves.length > 20, what);
    for (const [how, paced] of [['paced', walkOf(true)], ['planned', walkOf(true, true)]]) {
      assert.deepEqual(paced.moves, every.moves, `${what}, ${how}: moves`);
      assert.deepEqual(paced.pictures, every.pictures, `${what}, ${how}: pictures`);
      assert.equal(paced.x, every.x, `${what}, ${how}`);
    }
  }
});

test('a paced walk wakes for fewer frames than it steps', () => {
  const period = 1000 / 60;
  let clock = 0;
  let wakes = 0;
  let lastMoveAt = 0;
  while (clock < 1000) {
    const wake = walkWake({ clock, period, lastMoveAt, moveGap: 33, pictureAt: nextBoundary(clock, 0, 170), until: 0, stepsToEdge: 1e6 });
    wakes += 1;
    if (wake - lastMoveAt >= 33) lastMoveAt = wake;
    clock = wake;
  }
  // Thirty moves and six pictures a second, not sixty frames.
  assert.ok(wakes <= 36, `${wakes} wakes`);
});

test('a broken position or time never makes the walk wake at once, over and over', () => {
  const base = { clock: 100, period: 1000 / 60, lastMoveAt: 90, moveGap: 33, pictureAt: 270, until: 0, stepsToEdge: 50 };
  const cases = [
    ['a position that is not a number', { stepsToEdge: NaN }],
    ['the pet past the end of its range', { stepsToEdge: -3 }],
    ['no move yet', { lastMoveAt: -Infinity }],
    ['a picture time that is not a number', { pictureAt: NaN }],
    ['every moment broken', { lastMoveAt: NaN, pictureAt: NaN, until: NaN, stepsToEdge: NaN }],
  ];
  for (const [what, change] of cases) {
    const wake = walkWake({ ...base, ...change });
    assert.ok(Number.isFinite(wake) && wake >= base.clock + base.period - 1e-9, `${what}: ${wake}`);
  }
});

test('a resting pet wakes just after its next picture, when its action ends, and at the latest by the backstop', () => {
  const now = 1000;
  const latest = now + 500;
  const cases = [
    ['the next picture', { boundaries: [1300], until: 0 }, 1301],
    ['the earlier of picture and motion step', { boundaries: [1300, 1120], until: 0 }, 1121],
    ['the action ends first', { boundaries: [1300], until: 1200 }, 1200],
    ['nothing before the backstop', { boundaries: [2000], until: 9000 }, latest],
    ['no picture changes at all', { boundaries: [Infinity], until: 0 }, latest],
    ['broken times fall back to the backstop', { boundaries: [NaN], until: NaN }, latest],
    ['an action that ended already: a millisecond on, not a spin', { boundaries: [1300], until: 990 }, now + 1],
  ];
  for (const [what, c, want] of cases) assert.equal(restWake({ now, latest, ...c }), want, what);
});
