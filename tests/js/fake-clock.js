// A fake clock for page scripts run under node: timers, intervals and animation frames on a
// fixed 16 ms grid, advanced by the test. Promises settle between the steps.

export const FRAME_MS = 16;

const settle = async () => {
  for (let i = 0; i < 4; i += 1) await new Promise((r) => setImmediate(r));
};

export function makeClock() {
  let now = 0;
  let seq = 0;
  const queue = [];
  const add = (due, fn, every = 0) => {
    seq += 1;
    queue.push({ id: seq, due, fn, every });
    return seq;
  };
  return {
    now: () => now,
    setTimeout: (fn, ms = 0) => add(now + Math.max(0, ms), fn),
    setInterval: (fn, ms) => add(now + ms, fn, ms),
    clear: (id) => {
      const i = queue.findIndex((t) => t.id === id);
      if (i >= 0) queue.splice(i, 1);
    },
    // Animation frames come on a fixed 16 ms grid, like a display's refresh.
    raf: (fn) => add((Math.floor(now / FRAME_MS) + 1) * FRAME_MS, () => fn(now)),
    pending: () => queue.length,
    delays: () => queue.map((t) => t.due - now),
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await settle();
        queue.sort((a, b) => a.due - b.due || a.id - b.id);
        const next = queue[0];
        if (!next || next.due > end) break;
        queue.shift();
        now = next.due;
        if (next.every) {
          next.due += next.every;
          queue.push(next);
        }
        next.fn();
      }
      now = end;
      await settle();
    },
  };
}

