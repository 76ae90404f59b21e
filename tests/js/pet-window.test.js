// The pet window's script driven in node: a fake page (canvas, overlay elements, storage), a fake
// clock for timers and animation frames, and a fake shell answering the native commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeClock } from './fake-clock.js';

const EPOCH = 1_700_000_000_000;
const AREA = { x: 0, y: 0, width: 1440, height: 860, scale: 1, monitor: 'A' };
// Medium size in the 260 x 300 window: box 128 x 112 at (66, 184); floor y 560; x from -66 to 1246.
const FLOOR_Y = 560;
const MAX_X = 1246;

function fakeElement(extra = {}) {
  return {
    hidden: false,
    className: '',
    textContent: '',
    innerHTML: '',
    style: {},
    offsetHeight: 40,
    getBoundingClientRect: () => ({ left: 70.5, top: 100.2, width: 120.3, height: 40 }),
    ...extra,
  };
}

// Follows the transform so that it knows which device pixels each picture covers; `leftovers`
// are pictures of an earlier paint that no clear has removed (trails on the desktop).
function fakeContext(clock) {
  const counts = { clearRect: 0, drawImage: 0 };
  let failDraws = 0;
  let m = [1, 0, 0, 1, 0, 0];
  const saved = [];
  let onCanvas = [];
  const at = (x, y) => ({ x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5] });
  const box = (x, y, w, h) => {
    const ps = [at(x, y), at(x + w, y), at(x, y + h), at(x + w, y + h)];
    const xs = ps.map((p) => p.x);
    const ys = ps.map((p) => p.y);
    return { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) };
  };
  const noop = () => {};
  return {
    counts,
    failNextDraws(n) { failDraws = n; },
    leftovers() {
      const latest = Math.max(...onCanvas.map((b) => b.at));
      return onCanvas.filter((b) => b.at !== latest);
    },
    save() { saved.push([...m]); },
    restore() { m = saved.pop() || m; },
    setTransform(...abcdef) { m = abcdef; },
    getTransform() { return { transformPoint: (p) => at(p.x, p.y) }; },
    translate(x, y) { m = [m[0], m[1], m[2], m[3], m[4] + m[0] * x + m[2] * y, m[5] + m[1] * x + m[3] * y]; },
    scale(x, y) { m = [m[0] * x, m[1] * x, m[2] * y, m[3] * y, m[4], m[5]]; },
    rotate(t) {
      const [c, s] = [Math.cos(t), Math.sin(t)];
      m = [m[0] * c + m[2] * s, m[1] * c + m[3] * s, m[2] * c - m[0] * s, m[3] * c - m[1] * s, m[4], m[5]];
    },
    beginPath: noop, arc: noop, fill: noop, stroke: noop,
    clearRect(x, y, w, h) {
      counts.clearRect += 1;
      const c = box(x, y, w, h);
      onCanvas = onCanvas.filter((b) => b.left < c.left || b.top < c.top || b.right > c.right || b.bottom > c.bottom);
    },
    drawImage(img, ...rest) {
      if (failDraws > 0) {
        failDraws -= 1;
        throw new Error('broken frame');
      }
      counts.drawImage += 1;
      const [x, y, w, h] = rest.length >= 8 ? rest.slice(4) : rest;
      onCanvas.push({ ...box(x, y, w, h), at: clock.now() });
    },
  };
}

class FakeImage {
  constructor() {
    this.width = 4608;
    this.height = 168;
  }

  set src(url) {
    this.url = url;
    queueMicrotask(() => (FakeImage.fail ? this.onerror() : this.onload()));
  }
}

let instance = 0;

/** Starts a fresh copy of the script on a fake page; returns the handles a test drives it by. */
async function startPet({ stored = {}, answers = {}, random = () => 0.9 } = {}) {
  const clock = makeClock();
  const calls = [];
  const logs = [];
  const listeners = {};
  const storage = new Map(Object.entries(stored));
  const ctx = fakeContext(clock);
  const canvasListeners = {};
  const canvas = fakeElement({
    clientWidth: 260,
    clientHeight: 300,
    width: 0,
    height: 0,
    getContext: () => ctx,
    addEventListener: (type, fn) => { canvasListeners[type] = fn; },
    setPointerCapture: () => {},
  });
  const elements = {
    pet: canvas,
    mark: fakeElement({ className: 'mark' }),
    bubble: fakeElement({ className: 'bubble', hidden: true }),
    card: fakeElement({ className: 'pcard', hidden: true }),
  };
  const replies = {
    pet_work_area: AREA,
    front_window: null,
    window_list: [],
    screen_locked: false,
    foreground_busy: false,
    monitor_area_at: null,
    ...answers,
  };

  Object.assign(globalThis, {
    window: globalThis,
    innerWidth: 260,
    innerHeight: 300,
    devicePixelRatio: 1,
    document: { hidden: false, getElementById: (id) => elements[id] },
    localStorage: {
      getItem: (k) => (storage.has(k) ? storage.get(k) : null),
      setItem: (k, v) => { storage.set(k, String(v)); },
    },
    Image: FakeImage,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clear,
    setInterval: clock.setInterval,
    clearInterval: clock.clear,
    requestAnimationFrame: clock.raf,
    __mvShell: {
      invoke(cmd, args) {
        calls.push({ cmd, args, at: clock.now() });
        if (cmd === 'debug_log') logs.push(args.line);
        const reply = replies[cmd];
        if (typeof reply === 'function') return reply(args);
        return Promise.resolve(reply === undefined ? null : reply);
      },
      listen(event, fn) {
        listeners[event] = fn;
        return Promise.resolve(() => {});
      },
      emit: () => Promise.resolve(),
    },
  });
  Object.defineProperty(globalThis, 'performance', { value: { now: clock.now }, configurable: true, writable: true });
  Date.now = () => EPOCH + clock.now();
  Math.random = random;

  instance += 1;
  await import(`../../dist/js/pet-window.js?instance=${instance}`);
  await clock.advance(0);

  const named = (cmd) => calls.filter((c) => c.cmd === cmd);
  const pointer = (type, clientX, clientY, extra = {}) => {
    const dbg = globalThis.__petDebug();
    canvasListeners[type]({
      button: 0, ctrlKey: false, pointerId: 1, preventDefault() {},
      clientX, clientY, screenX: dbg.x + clientX, screenY: dbg.y + clientY, ...extra,
    });
  };
  return {
    clock, calls, logs, ctx, elements, storage, replies, named,
    debug: () => globalThis.__petDebug(),
    nativeEvent: (name, payload) => listeners[name]({ payload }),
    pointer,
    // Screen coordinates stay fixed while the window follows, as a real pointer's do.
    drag(fromX, fromY, steps) {
      const start = globalThis.__petDebug();
      pointer('pointerdown', fromX, fromY);
      let sx = start.x + fromX;
      let sy = start.y + fromY;
      for (const [dx, dy] of steps) {
        sx += dx;
        sy += dy;
        canvasListeners.pointermove({ button: 0, pointerId: 1, screenX: sx, screenY: sy, clientX: 0, clientY: 0 });
      }
    },
    release: () => canvasListeners.pointerup({ button: 0, pointerId: 1 }),
    contextMenu: (clientX, clientY) => canvasListeners.contextmenu({ clientX, clientY, preventDefault() {} }),
  };
}

const realRandom = Math.random;
const realDateNow = Date.now;
const realTimers = { setTimeout, clearTimeout, setInterval, clearInterval };
const realPerformance = globalThis.performance;

function restore() {
  Math.random = realRandom;
  Date.now = realDateNow;
  Object.assign(globalThis, realTimers);
  Object.defineProperty(globalThis, 'performance', { value: realPerformance, configurable: true, writable: true });
  FakeImage.fail = false;
}

// The box centre in window coordinates at the medium size.
const CX = 130;
const CY = 240;
// A drag from the floor that brings the feet `off` px below a top edge (above when negative).
const toFeet = (top, off) => [[0, -10], [0, top + off - 296 - FLOOR_Y + 10]];

// First in the file: the page's image cache keeps the template once any test has loaded it.
test('without a sheet nothing is drawn and no pet rectangle takes clicks', async (t) => {
  t.after(restore);
  FakeImage.fail = true;
  const bare = await startPet();
  await bare.clock.advance(500);
  assert.deepEqual(bare.named('pet_hit_rects').map((c) => c.args.rects), [[]]);
  assert.equal(bare.ctx.counts.drawImage, 0);
  assert.ok(bare.logs.some((l) => l.includes('素材加载失败')), 'the failed load is logged');
  assert.equal(bare.debug().mode, 'idle', 'the start went on');
});

test('start: placement, hit rectangle and idle', async (t) => {
  t.after(restore);
  const cases = [
    ['first start: right edge 80 px in from the area', {}, 1100],
    ['stored x inside the range', { 'mv-desktop-x': '400' }, 400],
    ['stored x beyond the range is clamped', { 'mv-desktop-x': '5000' }, MAX_X],
    ['unreadable stored x counts as none', { 'mv-desktop-x': 'abc' }, 1100],
  ];
  for (const [name, stored, x] of cases) {
    const pet = await startPet({ stored });
    assert.deepEqual(pet.named('pet_move')[0].args, { x, y: FLOOR_Y }, name);
    assert.deepEqual(pet.debug(), { mode: 'idle', key: 'idle', sleeping: null, x, y: FLOOR_Y, perch: 'floor' }, name);
  }
});

test('the pet hit rectangle follows the size setting', async (t) => {
  t.after(restore);
  const cases = [
    ['medium', {}, { x: 58, y: 176, w: 144, h: 120 }],
    ['small', { 'mv-desktop-size': 'small' }, { x: 74, y: 204, w: 112, h: 92 }],
    ['large', { 'mv-desktop-size': 'large' }, { x: 42, y: 148, w: 176, h: 148 }],
    ['unknown size draws medium', { 'mv-desktop-size': 'huge' }, { x: 58, y: 176, w: 144, h: 120 }],
  ];
  for (const [name, stored, rect] of cases) {
    const pet = await startPet({ stored });
    await pet.clock.advance(200);
    const sent = pet.named('pet_hit_rects');
    assert.deepEqual(sent.map((c) => c.args.rects), [[rect]], `${name}: sent once, unchanged afterwards`);
  }
});

test('the play line names the mode, keys, frames, length and sleep flag', async (t) => {
  t.after(restore);
  const pet = await startPet({ random: () => 0.9 });
  assert.match(pet.logs.find((l) => l.startsWith('play ')), /^play mode=idle key=idle->idle frames=idle ms=\d+ sleeping=-$/);
});

test('idle and asleep paint only when the picture changes', async (t) => {
  t.after(restore);
  const pet = await startPet({ random: () => 0.9 });
  const before = pet.ctx.counts.drawImage;
  await pet.clock.advance(3000);
  // Idle frames change every 300 ms; the loop runs about every 90 ms.
  const painted = pet.ctx.counts.drawImage - before;
  assert.ok(painted >= 8 && painted <= 11, `painted ${painted} times in 3 s of idle`);

  const asleep = await startPet({ stored: { 'mv-desktop-dnd-until': String(EPOCH + 3_600_000) } });
  assert.equal(asleep.debug().mode, 'sleep');
  assert.equal(asleep.elements.mark.textContent, 'z Z');
  const start = asleep.ctx.counts.drawImage;
  await asleep.clock.advance(3000);
  const sleepPaints = asleep.ctx.counts.drawImage - start;
  assert.ok(sleepPaints >= 8 && sleepPaints <= 11, `painted ${sleepPaints} times in 3 s asleep`);
});

test('each paint clears everything the one before it drew, while walking, turning and falling', async (t) => {
  t.after(restore);
  // 0.1 picks a rest (lie) at start, then walks that turn at the range ends.
  const pet = await startPet({ stored: { 'mv-desktop-x': '-64' }, random: () => 0.1 });
  const noTrails = async (ms) => {
    for (let end = pet.clock.now() + ms; pet.clock.now() < end;) {
      await pet.clock.advance(50);
      assert.deepEqual(pet.ctx.leftovers(), [], `trail left at ${pet.clock.now()} ms in mode ${pet.debug().mode}`);
    }
  };
  await noTrails(60000);
  // A throw tilts and squashes the pet in the air and on landing.
  pet.drag(130, 240, [[10, -10], [20, -20], [25, -25]]);
  await noTrails(200);
  pet.pointer('pointerup', 130, 240);
  await noTrails(6000);
  assert.ok(pet.ctx.counts.drawImage > 100, 'the pet was painted throughout');
});

test('a frame that throws is logged once and the loop goes on', async (t) => {
  t.after(restore);
  const pet = await startPet({ random: () => 0.9 });
  await pet.clock.advance(100);
  pet.ctx.failNextDraws(3);
  await pet.clock.advance(3000);
  assert.equal(pet.logs.filter((l) => l === 'render failed: broken frame').length, 1);
  const after = pet.ctx.counts.drawImage;
  await pet.clock.advance(1000);
  assert.ok(pet.ctx.counts.drawImage > after, 'painting resumed after the fault');
});

test('walking: throttled moves, and a range end turns the pet and idles it in the same frame', async (t) => {
  t.after(restore);
  // 0.1 picks a rest (lie) at start, then a walk with a turn when it ends.
  const pet = await startPet({ stored: { 'mv-desktop-x': '-64' }, random: () => 0.1 });
  assert.equal(pet.debug().key, 'lie');
  await pet.clock.advance(21000);
  assert.equal(pet.debug().mode, 'idle', 'turned at the left end and idled');
  assert.equal(pet.debug().x, -66, 'moved to the clamped position');

  const walker = await startPet({ stored: { 'mv-desktop-x': '600' }, random: () => 0.1 });
  await walker.clock.advance(20800);
  assert.equal(walker.debug().mode, 'walk');
  const moves = walker.named('pet_move').length;
  await walker.clock.advance(1000);
  const sent = walker.named('pet_move').slice(moves);
  assert.ok(sent.length >= 15, `${sent.length} moves sent in 1 s of walking`);
  sent.slice(1).forEach((c, i) => assert.ok(c.at - sent[i].at >= 33, 'at most one move per 33 ms'));
  assert.ok(walker.debug().x < 600, 'walked left after the turn');
});

test('roaming off: a quiet action never leads to a walk', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-roam': '0' }, random: () => 0.1 });
  await pet.clock.advance(60000);
  assert.ok(!pet.logs.some((l) => l.startsWith('play mode=walk')));
});

test('taps: a single tap opens binding after 260 ms, a double tap does not, 5 px still taps', async (t) => {
  t.after(restore);
  const pet = await startPet();
  pet.drag(CX, CY, [[3, 2]]);
  pet.release();
  await pet.clock.advance(250);
  assert.equal(pet.named('open_window').length, 0, 'not before 260 ms');
  await pet.clock.advance(20);
  assert.deepEqual(pet.named('open_window').map((c) => c.args), [{ label: 'bind' }]);
  assert.deepEqual(pet.named('pet_drag').map((c) => c.args.active), [true, false]);
  assert.equal(pet.debug().mode, 'idle', 'a tap never picks the pet up');

  const twice = await startPet();
  for (let i = 0; i < 2; i += 1) {
    twice.drag(CX, CY, []);
    twice.release();
    await twice.clock.advance(100);
  }
  await twice.clock.advance(500);
  assert.equal(twice.named('open_window').length, 0);

  const right = await startPet();
  right.drag(CX, CY, []);
  right.release();
  await right.clock.advance(100);
  right.contextMenu(CX, CY);
  await right.clock.advance(500);
  assert.equal(right.named('open_window').length, 0, 'a right click cancels the pending tap');
});

test('a press must land in the hit rectangle', async (t) => {
  t.after(restore);
  const cases = [
    ['8 px left of the box', 58, 240, true],
    ['9 px left of the box', 57, 240, false],
    ['on the box bottom', 130, 296, true],
    ['5 px below the box', 130, 301, false],
    ['8 px above the box', 130, 176, true],
  ];
  for (const [name, x, y, takes] of cases) {
    const pet = await startPet();
    pet.pointer('pointerdown', x, y);
    assert.equal(pet.named('pet_drag').length, takes ? 1 : 0, name);
  }
  const pet = await startPet();
  pet.pointer('pointerdown', CX, CY, { button: 2 });
  pet.pointer('pointerdown', CX, CY, { ctrlKey: true });
  assert.equal(pet.named('pet_drag').length, 0, 'secondary presses never drag');
});

test('dragging: held from 6 px, never below the floor, thrown on release', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' } });
  pet.drag(CX, CY, [[6, 0]]);
  assert.equal(pet.debug().mode, 'held');
  assert.equal(pet.debug().key, 'pet');
  pet.drag(CX, CY, []);
  const moves = pet.named('pet_move').length;
  for (const step of [[0, 200], [10, 0], [10, 0]]) {
    await pet.clock.advance(5);
    pet.drag(CX, CY, [step]);
  }
  assert.equal(pet.named('pet_move').length - moves, 3, 'every drag move is sent');
  assert.equal(pet.debug().y, FLOOR_Y, 'the window never sinks below the floor');
  pet.release();
  await pet.clock.advance(0);
  assert.equal(pet.debug().mode, 'air');
  await pet.clock.advance(1000);
  assert.equal(pet.debug().mode, 'react');
  assert.ok(pet.logs.includes('landed impact=0.0'), 'sliding along the floor is no impact');
  assert.equal(pet.storage.get('mv-desktop-x'), String(pet.debug().x), 'the resting x is stored');
});

test('a high throw lands on its hardest contact, not its last', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' } });
  pet.drag(CX, CY, [[0, -300], [0, -300]]);
  assert.equal(pet.debug().y, FLOOR_Y - 600);
  pet.release();
  await pet.clock.advance(4000);
  const line = pet.logs.find((l) => l.startsWith('landed impact='));
  const impact = Number(line.slice('landed impact='.length));
  assert.ok(impact >= 21, `a 600 px drop lands as a crash (impact ${impact})`);
  assert.ok(pet.logs.some((l) => l.startsWith('play mode=react key=shake->')), 'the crash reaction');
});

test('a fall that cannot settle in 5 s ends on the floor by the safety limit', async (t) => {
  t.after(restore);
  // A locked screen slows the loop to one frame a second, too slow for a 600 px fall.
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { screen_locked: true } });
  await pet.clock.advance(5000);
  pet.drag(CX, CY, [[0, -300], [0, -300]]);
  pet.release();
  await pet.clock.advance(7000);
  assert.ok(pet.logs.includes('air fallback'));
  assert.equal(pet.debug().y, FLOOR_Y);
  assert.ok(!pet.logs.some((l) => l.startsWith('landed impact=')));
  assert.equal(pet.storage.get('mv-desktop-x'), '600', 'the stored x is not updated');
});

test('the native mouse-up ends a drag once', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' } });
  pet.drag(CX, CY, [[20, -10]]);
  pet.nativeEvent('pet-mouse-up');
  pet.release();
  await pet.clock.advance(0);
  assert.ok(pet.logs.includes('drag end by native mouse-up'));
  assert.equal(pet.named('window_list').length, 1, 'only the first end signal counts');
  assert.equal(pet.debug().mode, 'air');
});

test('a press during the release wait wins', async (t) => {
  t.after(restore);
  let answer;
  const pet = await startPet({
    stored: { 'mv-desktop-x': '600' },
    answers: { window_list: () => new Promise((r) => { answer = r; }) },
  });
  pet.drag(CX, CY, [[20, -100]]);
  pet.release();
  await pet.clock.advance(0);
  pet.drag(CX, CY, [[10, 0]]);
  answer([]);
  await pet.clock.advance(0);
  assert.equal(pet.debug().mode, 'held', 'the abandoned release did not throw the pet');
});

test('releases onto a window', async (t) => {
  t.after(restore);
  // The feet are at window y + 296; the window's top lies at 600.
  // Under the pet's first-start position, with nothing stored.
  const target = { id: 42, x: 900, y: 600, width: 540, height: 200, video: false, fullscreen: false };
  const cases = [
    ['feet 30 px above the top: drops onto it', -30, 'air'],
    ['feet 20 px below the top: lifted at once', 20, 'react'],
  ];
  for (const [name, off, modeAfter] of cases) {
    const pet = await startPet({ answers: { window_list: [target] } });
    pet.drag(CX, CY, toFeet(600, off));
    pet.release();
    await pet.clock.advance(0);
    assert.equal(pet.debug().mode, modeAfter, name);
    await pet.clock.advance(3000);
    assert.deepEqual([pet.debug().perch, pet.debug().y], ['window', 600 - 300 + 4], name);
    assert.equal(pet.storage.has('mv-desktop-x'), modeAfter === 'air', `${name}: only a fall stores x`);
  }
});

// Perching: the front window at checks every 400 ms.
const FRONT = { id: 7, x: 300, y: 400, width: 800, height: 300, video: false, fullscreen: false };

test('a front window takes the pet at a check 500 ms after it was first seen', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: FRONT } });
  await pet.clock.advance(800);
  assert.equal(pet.debug().perch, 'floor', 'seen at 400 and 800 ms: not yet');
  await pet.clock.advance(400);
  assert.equal(pet.debug().perch, 'window');
  await pet.clock.advance(3000);
  assert.equal(pet.debug().y, 400 - 300 + 4, 'stands on the top edge');
});

test('quick switching between windows never makes the pet jump', async (t) => {
  t.after(restore);
  let n = 0;
  const other = { ...FRONT, id: 8 };
  const pet = await startPet({
    stored: { 'mv-desktop-x': '600' },
    answers: { front_window: () => Promise.resolve((n += 1) % 2 ? FRONT : other) },
  });
  await pet.clock.advance(5000);
  assert.equal(pet.debug().perch, 'floor');
});

test('a perched pet follows small moves and falls off large ones', async (t) => {
  t.after(restore);
  const cases = [
    ['30 px right', { x: 330 }, 'window', 30, false],
    ['59 px in all', { x: 329, y: 400 + 30 }, 'window', 29, false],
    ['60 px', { x: 360 }, 'floor', 0, true],
  ];
  for (const [name, moved, perch, dx, hint] of cases) {
    const front = { ...FRONT };
    const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: () => Promise.resolve(front) } });
    await pet.clock.advance(4000);
    const x = pet.debug().x;
    Object.assign(front, moved);
    await pet.clock.advance(400);
    assert.equal(pet.debug().perch, perch, name);
    if (perch === 'window') assert.equal(pet.debug().x, x + dx, name);
    assert.equal(!pet.elements.bubble.hidden && pet.elements.bubble.innerHTML.includes('哎呀，掉下来了'), hint, name);
  }
});

test('perching off: a pet on a window falls without a hint; a placed perch stays', async (t) => {
  t.after(restore);
  const front = { ...FRONT };
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: () => Promise.resolve(front) } });
  await pet.clock.advance(4000);
  pet.storage.set('mv-desktop-perch', '0');
  await pet.clock.advance(400);
  assert.equal(pet.debug().perch, 'floor');
  assert.equal(pet.elements.bubble.hidden, true);

  const placed = await startPet({ stored: { 'mv-desktop-x': '600', 'mv-desktop-perch': '0' }, answers: { window_list: [FRONT] } });
  placed.drag(CX, CY, toFeet(FRONT.y, -10));
  placed.release();
  await placed.clock.advance(3000);
  assert.equal(placed.debug().perch, 'window');
});

test('a placed perch falls when its window goes or is covered at the feet', async (t) => {
  t.after(restore);
  const cover = { id: 9, x: 600, y: 380, width: 300, height: 200, video: false, fullscreen: false };
  const cases = [
    ['closed', []],
    ['full screen', [{ ...FRONT, fullscreen: true }]],
    ['covered', [cover, FRONT]],
  ];
  for (const [name, later] of cases) {
    const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { window_list: [FRONT] } });
    pet.drag(CX, CY, toFeet(FRONT.y, -10));
    pet.release();
    await pet.clock.advance(3000);
    assert.equal(pet.debug().perch, 'window', name);
    pet.replies.window_list = later;
    await pet.clock.advance(400);
    assert.equal(pet.debug().perch, 'floor', name);
  }
});

test('lifted off a window, the pet does not jump back until another window was in front', async (t) => {
  t.after(restore);
  let front = FRONT;
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: () => Promise.resolve(front) } });
  await pet.clock.advance(4000);
  assert.equal(pet.debug().perch, 'window');
  pet.drag(CX, CY, [[0, 200]]);
  pet.release();
  await pet.clock.advance(5000);
  assert.equal(pet.debug().perch, 'floor', 'the same window stays in front: no jump');
  front = null;
  await pet.clock.advance(400);
  front = FRONT;
  await pet.clock.advance(2000);
  assert.equal(pet.debug().perch, 'window', 'after another front window it may again');
});

test('a video window: the pet lies at its right end, 6 px in, and never walks', async (t) => {
  t.after(restore);
  const video = { ...FRONT, video: true };
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: video }, random: () => 0.1 });
  await pet.clock.advance(4000);
  assert.deepEqual([pet.debug().perch, pet.debug().key], ['window', 'lie']);
  assert.equal(pet.debug().x, 300 + 800 - 66 - 128 - 6);
  await pet.clock.advance(60000);
  assert.ok(!pet.logs.some((l) => l.startsWith('play mode=walk')));
});

test('a full-screen window hides the pet at the edge; it comes back when it ends', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' } });
  pet.elements.bubble.hidden = false;
  pet.elements.card.hidden = false;
  pet.replies.foreground_busy = true;
  await pet.clock.advance(5000);
  assert.deepEqual([pet.debug().mode, pet.debug().key], ['hide', 'lie']);
  assert.equal(pet.debug().x, Math.round(MAX_X + 128 * 0.55));
  assert.equal(pet.elements.bubble.hidden && pet.elements.card.hidden, true);
  pet.replies.foreground_busy = false;
  await pet.clock.advance(5000);
  assert.equal(pet.debug().mode, 'idle');
  assert.equal(pet.debug().x, MAX_X);

  const off = await startPet({ stored: { 'mv-desktop-hide-busy': '0' }, answers: { foreground_busy: true } });
  await off.clock.advance(5000);
  assert.equal(off.debug().mode, 'idle', 'hiding switched off');
});

test('a failed query changes nothing', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: FRONT } });
  await pet.clock.advance(4000);
  pet.replies.front_window = () => Promise.reject('失败');
  pet.replies.window_list = () => Promise.reject('失败');
  await pet.clock.advance(2000);
  assert.equal(pet.debug().perch, 'window');
});
