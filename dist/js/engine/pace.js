// The pace of a walk. A walking pet steps a fixed distance every display frame, but its window is
// moved at most once per move interval and its picture changes only every few hundred
// milliseconds: the frames in between show nothing new. So the loop sleeps until the next frame
// that shows something and takes the steps of the frames it slept through on waking. The frames
// are counted on the display's own period, so the steps, the moves and the pictures fall on the
// frames they would fall on if every frame were woken for.

// A timer may fire a little before the frame it was set for, on a clock of its own.
const EARLY_MS = 1;

/**
 * The display's frame period from animation frames' stamps, or `fallback` without enough of them.
 * A busy moment drops frames, which makes gaps of two or three periods: the period is the mean
 * of the gaps near the lower quartile, the gaps of single frames.
 */
export function framePeriodOf(stamps, fallback = 1000 / 60) {
  const gaps = [];
  for (let i = 1; i < stamps.length; i += 1) {
    const gap = stamps[i] - stamps[i - 1];
    if (Number.isFinite(gap) && gap > 0) gaps.push(gap);
  }
  if (gaps.length < 3) return fallback;
  gaps.sort((a, b) => a - b);
  const quartile = gaps[gaps.length >> 2];
  const single = gaps.filter((gap) => gap > quartile / 1.5 && gap < quartile * 1.5);
  // Between 240 and 24 frames a second: anything else is a stall, not a display.
  const mean = single.reduce((sum, gap) => sum + gap, 0) / single.length;
  return Math.min(Math.max(mean, 1000 / 240), 1000 / 24);
}

/** How many whole frames lie between the last counted frame `clock` and `now`. */
export function framesDue(now, clock, period) {
  return Math.max(0, Math.floor((now - clock + EARLY_MS) / period));
}

/** The first frame after `clock` that lies at or after `t`. */
export function frameAtOrAfter(t, clock, period) {
  return clock + Math.max(1, Math.ceil((t - clock) / period)) * period;
}

/** The first moment after `t` at which a clock of `interval` ms started at `start` ticks. */
export function nextBoundary(t, start, interval) {
  if (!(interval > 0)) return Infinity;
  return start + (Math.floor((t - start) / interval) + 1) * interval;
}

/**
 * The frame the walking loop must wake for: the first one at which a move may go out
 * (`lastMoveAt` + `moveGap`), the picture changes (`pictureAt`, a time), the walk's time is up
 * (`until`, 0 for none) or the pet reaches the end of its range (`stepsToEdge` frames on).
 */
export function walkWake({ clock, period, lastMoveAt, moveGap, pictureAt, until, stepsToEdge }) {
  const moments = [lastMoveAt + moveGap, pictureAt];
  if (until > 0) moments.push(until);
  const frames = moments.map((t) => frameAtOrAfter(t, clock, period));
  frames.push(clock + stepsToEdge * period);
  // Never sooner than the next frame, and a value that is not a number (a broken position)
  // must not turn the timer into a busy loop.
  const next = clock + period;
  const known = frames.filter(Number.isFinite);
  return known.length > 0 ? Math.max(next, Math.min(...known)) : next;
}

/**
 * The moves a walk sends on its frames after `clock` and before `end`: from `x`, a step of `step`
 * on every frame, and a move to the rounded position on each frame at least `moveGap` after the
 * last move (at `lastMoveAt`). The same sums in the same order as the walk's own, so each move
 * is the one the walk will make on that frame.
 */
export function planWalkMoves({ clock, period, x, step, lastMoveAt, moveGap, end }) {
  const moves = [];
  if (!(period > 0) || !Number.isFinite(x + step)) return moves;
  let last = lastMoveAt;
  for (let at = clock + period; at < end; at += period) {
    x += step;
    if (at - last >= moveGap) {
      last = at;
      moves.push({ at, x: Math.round(x) });
    }
  }
  return moves;
}

/**
 * When the loop of a pet at rest must look again: just after its picture's next change (the
 * earliest of `boundaries`), when what it does is up (`until`, 0 for none), and no later than
 * `latest`. Never sooner than a millisecond on, so a timer that fires early does not spin.
 */
export function restWake({ now, boundaries, until, latest }) {
  const moments = [...boundaries.map((t) => t + EARLY_MS), latest];
  if (until > 0) moments.push(until);
  return Math.max(now + 1, Math.min(...moments.filter(Number.isFinite)));
}
