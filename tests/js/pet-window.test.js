// The pet window's script driven in node: a fake page (canvas, overlay elements, storage), a fake
// clock for timers and animation frames, and a fake shell answering the native commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeService } from '../e2e/fake-service/service.js';
import { makeClock } from './fake-clock.js';
import { todayKey } from '../../dist/js/interact.js';

const EPOCH = 1_700_000_000_000;
const TOKEN = 'ab'.repeat(32);
const AREA = { x: 0, y: 0, width: 1440, height: 860, scale: 1, monitor: 'A' };
// Medium size in the 260 x 300 window: box 128 x 112 at (66, 184); floor y 560. The pet stands
// with its whole window in the area: x from 0 to 1180; its box meets the area's edge at x 1246.
const FLOOR_Y = 560;
const MAX_X = 1180;
const EDGE_X = 1246;

function fakeElement(extra = {}) {
  const listeners = {};
  return {
    listeners,
    addEventListener: (type, fn) => { listeners[type] = fn; },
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
  // When each picture was drawn.
  const drawnAt = [];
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
    drawnAt,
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
      if (drawnAt.at(-1) !== clock.now()) drawnAt.push(clock.now());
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
    FakeImage.loaded.push(url);
    queueMicrotask(() => (FakeImage.fail || FakeImage.failing.has(url) ? this.onerror() : this.onload()));
  }
}

FakeImage.loaded = [];
FakeImage.failing = new Set();

let instance = 0;

/** Starts a fresh copy of the script on a fake page; returns the handles a test drives it by. */
/**
 * Starts a fresh copy of the script on a fake page; returns the handles a test drives it by.
 * `token` is the keychain's token (null: unbound); `service` a FakeService that answers
 * `api_call` (its scripted delays run on the fake clock).
 */
async function startPet({ stored = {}, answers = {}, random = () => 0.9, token = null, service = null } = {}) {
  const clock = makeClock();
  const keychain = { token };
  const calls = [];
  const emitted = [];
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
    // Several listeners of one event run in the order they were added, as in a page.
    addEventListener: (type, fn) => {
      const before = canvasListeners[type];
      canvasListeners[type] = before ? (e) => { before(e); fn(e); } : fn;
    },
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
    user_idle_seconds: 0,
    token_get: () => Promise.resolve(keychain.token),
    token_set: ({ token: next }) => { keychain.token = next; return Promise.resolve(null); },
    token_clear: () => { keychain.token = null; return Promise.resolve(null); },
    api_call: ({ method, path, body }) => {
      // The native side refuses a path longer than 1200 bytes before anything is sent.
      if (Buffer.byteLength(path) > 1200) return Promise.reject('接口地址不对');
      if (!service) return Promise.reject('网络不太好，稍后再试');
      const headers = keychain.token === null ? [] : [['token', keychain.token]];
      const reply = service.handle({ method, path, headers, body });
      const result = { status: reply.status, body: reply.body.toString('utf8') };
      if (reply.delayMs <= 0) return Promise.resolve(result);
      return new Promise((done) => clock.setTimeout(() => done(result), reply.delayMs));
    },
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
      // Every window hears an emitted event, this one included, a little later.
      emit(event, payload) {
        emitted.push([event, payload]);
        Promise.resolve().then(() => listeners[event]?.({ payload }));
        return Promise.resolve();
      },
    },
  });
  Object.defineProperty(globalThis, 'performance', { value: { now: clock.now }, configurable: true, writable: true });
  Date.now = () => EPOCH + clock.now();
  Math.random = random;

  instance += 1;
  await import(`../../dist/js/pet-window.js?instance=${instance}`);
  await clock.advance(0);

  const named = (cmd) => calls.filter((c) => c.cmd === cmd);
  // The pet window's moves as the shell makes them, { at, x, y }: each pet_move when it is
  // called, and each planned one at its time unless a later move or plan came before it.
  const moves = () => {
    const made = [];
    const own = calls.filter((c) => c.cmd === 'pet_move' || c.cmd === 'pet_move_plan');
    own.forEach((c, i) => {
      if (c.cmd === 'pet_move') {
        made.push({ at: c.at, x: c.args.x, y: c.args.y });
        return;
      }
      const cut = i + 1 < own.length ? own[i + 1].at : Infinity;
      for (const [delay, x, y] of c.args.moves) {
        if (c.at + delay < cut && c.at + delay <= clock.now()) made.push({ at: c.at + delay, x, y });
      }
    });
    return made.sort((a, b) => a.at - b.at);
  };
  const pointer = (type, clientX, clientY, extra = {}) => {
    const dbg = globalThis.__petDebug();
    canvasListeners[type]({
      button: 0, ctrlKey: false, pointerId: 1, preventDefault() {},
      clientX, clientY, screenX: dbg.x + clientX, screenY: dbg.y + clientY, ...extra,
    });
  };
  return {
    clock, calls, logs, ctx, elements, storage, replies, named, moves, keychain, emitted,
    debug: () => globalThis.__petDebug(),
    nativeEvent: (name, payload) => listeners[name]({ payload }),
    // The shell's word that the desktop's windows changed, as it follows a change on the desktop.
    windowsChanged: () => listeners['desktop-windows-changed']({ payload: null }),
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
  FakeImage.failing.clear();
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
  // Only the bind hint's bubble, which the failed load does not hold back.
  assert.deepEqual(bare.named('pet_hit_rects').map((c) => c.args.rects), [[{ x: 70, y: 100, w: 121, h: 40 }]]);
  assert.equal(bare.elements.bubble.className, 'bubble bind-hint');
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
    // Bound (no hint bubble) with the service out of reach: the template pet alone.
    const pet = await startPet({ stored, token: TOKEN });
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
  await pet.clock.advance(100);
  const before = pet.ctx.drawnAt.length;
  await pet.clock.advance(3000);
  // Idle frames change every 300 ms, and each shows when it comes, not at the loop's next look.
  const painted = pet.ctx.drawnAt.slice(before);
  assert.ok(painted.length >= 9 && painted.length <= 11, `painted ${painted.length} times in 3 s of idle`);
  painted.slice(1).forEach((t, i) => assert.ok(Math.abs(t - painted[i] - 300) <= 1, `a picture ${t - painted[i]} ms after the one before`));
  // What changes the picture from outside the loop shows at once.
  const calm = pet.clock.now();
  pet.nativeEvent('tray', 'dnd-1h');
  await pet.clock.advance(20);
  assert.equal(pet.debug().mode, 'sleep');
  assert.ok(pet.ctx.drawnAt.at(-1) - calm <= 1, `asleep ${pet.ctx.drawnAt.at(-1) - calm} ms after the tray's word`);

  const asleep = await startPet({ stored: { 'mv-desktop-dnd-until': String(EPOCH + 3_600_000) } });
  assert.equal(asleep.debug().mode, 'sleep');
  assert.equal(asleep.elements.mark.textContent, 'z Z');
  const start = asleep.ctx.counts.drawImage;
  await asleep.clock.advance(3000);
  const sleepPaints = asleep.ctx.counts.drawImage - start;
  assert.ok(sleepPaints >= 8 && sleepPaints <= 11, `painted ${sleepPaints} times in 3 s asleep`);
});

test('the sleep mark sits on the pet for the size it is drawn at', async (t) => {
  t.after(restore);
  const asleep = await startPet({ stored: { 'mv-desktop-dnd-until': String(EPOCH + 3_600_000) } });
  const at = () => [asleep.elements.mark.style.left, asleep.elements.mark.style.top].map((v) => Math.round(Number.parseFloat(v)));
  // Medium: the box 128 x 112 at (66, 184).
  assert.deepEqual(at(), [158, 204]);
  asleep.storage.set('mv-desktop-size', 'large');
  await asleep.clock.advance(300);
  // Large: the box 160 x 140 at (50, 156).
  assert.deepEqual(at(), [165, 181], 'placed again after the size changed');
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
  assert.equal(pet.debug().x, 0, 'moved to the clamped position');

  const walker = await startPet({ stored: { 'mv-desktop-x': '600' }, random: () => 0.1 });
  await walker.clock.advance(20800);
  assert.equal(walker.debug().mode, 'walk');
  const before = walker.moves().length;
  await walker.clock.advance(1000);
  const made = walker.moves().slice(before);
  assert.ok(made.length >= 15, `${made.length} moves made in 1 s of walking`);
  made.slice(1).forEach((m, i) => assert.ok(m.at - made[i].at >= 33 - 1e-9, 'at most one move per 33 ms'));
  assert.ok(walker.debug().x < 600, 'walked left after the turn');
  assert.ok(Math.abs(made.at(-1).x - walker.debug().x) <= 1, 'the window is where the pet is');
  const calls = walker.calls.filter((c) => c.at > walker.clock.now() - 1000);
  assert.ok(calls.filter((c) => c.cmd.startsWith('pet_move')).length <= 6, 'the moves go to the shell a few at a time');
});

test('a walk stopped while the shell still holds its planned moves leaves the window where the pet is', async (t) => {
  t.after(restore);
  const stops = [
    ['do not disturb', (p) => p.nativeEvent('tray', 'dnd-1h')],
    ['a drag', (p) => p.drag(CX, CY, [[20, -30]])],
    ['the pet dragged without moving yet', (p) => p.pointer('pointerdown', CX, CY)],
  ];
  for (const [what, stop] of stops) {
    const walker = await startPet({ stored: { 'mv-desktop-x': '600' }, random: () => 0.1 });
    await walker.clock.advance(20800);
    assert.equal(walker.debug().mode, 'walk', what);
    // Stop it just after a plan went out, with most of its moves still to come.
    const plans = () => walker.named('pet_move_plan');
    const count = plans().length;
    while (plans().length === count) await walker.clock.advance(4);
    await walker.clock.advance(40);
    const last = plans().at(-1);
    assert.ok(last.at + last.args.moves.at(-1)[0] > walker.clock.now() + 100, `${what}: moves still planned`);
    const stoppedAt = walker.clock.now();
    stop(walker);
    await walker.clock.advance(3000);
    const after = walker.moves().filter((m) => m.at >= stoppedAt);
    const planned = after.filter((m) => !walker.named('pet_move').some((c) => c.at === m.at && c.args.x === m.x));
    assert.ok(planned.every((m) => m.at < stoppedAt + 34), `${what}: no planned move after the next frame`);
    const end = walker.moves().at(-1);
    assert.deepEqual([end.x, end.y], [walker.debug().x, walker.debug().y], `${what}: the window is where the pet is`);
  }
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

test('the window check asks the shell again only after its word that the windows changed', async (t) => {
  t.after(restore);
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: FRONT } });
  await pet.clock.advance(4000);
  assert.equal(pet.debug().perch, 'window');
  const asked = () => pet.named('front_window').length;
  assert.equal(asked(), 1, 'ten checks, one question');
  pet.windowsChanged();
  await pet.clock.advance(400);
  assert.equal(asked(), 2, 'told: the next check asks');

  // A word that comes while a question is out: the answer may be older than the change.
  pet.replies.front_window = () => new Promise((done) => pet.clock.setTimeout(() => done(FRONT), 100));
  pet.windowsChanged();
  await pet.clock.advance(450);
  assert.equal(asked(), 3);
  pet.windowsChanged();
  await pet.clock.advance(400);
  assert.equal(asked(), 4, 'asked again after the answer that came meanwhile');
  await pet.clock.advance(1600);
  assert.equal(asked(), 4, 'no word since');
  // What no event announces is seen within five seconds all the same.
  await pet.clock.advance(3600);
  assert.equal(asked(), 5);
});

test('quick switching between windows never makes the pet jump', async (t) => {
  t.after(restore);
  let front = FRONT;
  const other = { ...FRONT, id: 8 };
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, answers: { front_window: () => Promise.resolve(front) } });
  for (let t = 0; t < 5000; t += 400) {
    front = front === FRONT ? other : FRONT;
    pet.windowsChanged();
    await pet.clock.advance(400);
  }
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
    const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, token: TOKEN, answers: { front_window: () => Promise.resolve(front) } });
    await pet.clock.advance(4000);
    const x = pet.debug().x;
    Object.assign(front, moved);
    pet.windowsChanged();
    await pet.clock.advance(400);
    assert.equal(pet.debug().perch, perch, name);
    if (perch === 'window') assert.equal(pet.debug().x, x + dx, name);
    assert.equal(!pet.elements.bubble.hidden && pet.elements.bubble.innerHTML.includes('哎呀，掉下来了'), hint, name);
  }
});

test('perching off: a pet on a window falls without a hint; a placed perch stays', async (t) => {
  t.after(restore);
  const front = { ...FRONT };
  const pet = await startPet({ stored: { 'mv-desktop-x': '600' }, token: TOKEN, answers: { front_window: () => Promise.resolve(front) } });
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
    pet.windowsChanged();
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
  pet.windowsChanged();
  await pet.clock.advance(400);
  front = FRONT;
  pet.windowsChanged();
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
  assert.equal(pet.debug().x, Math.round(EDGE_X + 128 * 0.55), 'half the box past the edge');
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

// ---------------------------------------------------------------------------------------------
// The account side: session, sync, notices, bubbles, do-not-disturb, tray

const ORIGIN = 'https://svc.test';

async function boundPet(options = {}) {
  const service = options.service ?? new FakeService({ origin: ORIGIN });
  service.setToken({ token: TOKEN });
  const pet = await startPet({ token: TOKEN, service, ...options });
  const paths = () => service.requests.map((r) => r.path.replace('/api/desktopPet/', ''));
  const syncs = () => service.requestsTo('sync').map((r) => Object.fromEntries(new URL(r.path, ORIGIN).searchParams));
  const tray = () => pet.named('tray_update').at(-1).args.info;
  const bubble = () => (pet.elements.bubble.hidden ? null : pet.elements.bubble);
  return { ...pet, service, paths, syncs, tray, bubble };
}

test('bound start: session, pet, then a full sync; every 10 s after; full again after 120 s', async (t) => {
  t.after(restore);
  const p = await boundPet();
  assert.deepEqual(p.paths().map((x) => x.split('?')[0]), ['session', 'pet', 'sync']);
  assert.equal(p.service.requestsTo('sync')[0].path.split('?')[1], 'v=&cursor=0&acursor=0&open=&vcursor=0&present=1&av=');
  assert.ok(FakeImage.loaded.includes(`${ORIGIN}/sprites/a1.png`), 'the manifest pet sheet was loaded');
  assert.deepEqual(p.tray(), { name: '团子', status: '在桌面上陪你', unread: 0, dnd_until: 0, bound: true, update: '' });
  assert.equal(p.bubble(), null, 'no hint while bound');

  await p.clock.advance(10_000);
  const [, second] = p.syncs();
  assert.deepEqual([second.v, second.cursor, second.acursor, second.vcursor], ['v1', 'c1', 'a1', '1'], 'fingerprint and cursors echoed');
  const traysBefore = p.named('tray_update').length;
  const logsBefore = p.logs.length;
  await p.clock.advance(10_000);
  assert.equal(p.syncs().length, 3);
  assert.equal(p.named('tray_update').length, traysBefore, 'changed:false touches nothing');
  assert.equal(p.logs.slice(logsBefore).some((l) => l.startsWith('sync ')), false);

  await p.clock.advance(110_000);
  const full = p.syncs().filter((q) => q.v === '');
  assert.equal(full.length, 2, 'a full sync 120 s after the last');
  assert.match(p.logs.find((l) => l.startsWith('sync ')), /^sync force=true changed=true sleeping=false mode=\w+$/);
});

test('syncs never overlap, skip a locked screen and keep a sane period', async (t) => {
  t.after(restore);
  const slow = new FakeService({ origin: ORIGIN });
  slow.script('sync', { delayMs: 25_000 });
  const p = await boundPet({ service: slow });
  await p.clock.advance(30_000);
  assert.equal(p.syncs().length, 2, 'the timer fired twice, one sync was in flight: dropped');

  const locked = await boundPet({ answers: { screen_locked: true } });
  await locked.clock.advance(30_000);
  assert.equal(locked.syncs().length, 0, 'no request while the screen is locked');
  locked.replies.screen_locked = false;
  await locked.clock.advance(10_000);
  assert.equal(locked.syncs()[0].v, '', 'the first sync after unlocking is full');

  const periods = [[0, 10], [-3, 10], ['soon', 10], [null, 10], [1, 5], [30, 30]];
  for (const [given, seconds] of periods) {
    const service = new FakeService({ origin: ORIGIN });
    service.setSession({ pollSeconds: given });
    const q = await boundPet({ service });
    await q.clock.advance(seconds * 1000 - 1);
    assert.equal(q.syncs().length, 1, `${given}: not before ${seconds} s`);
    await q.clock.advance(1);
    assert.equal(q.syncs().length, 2, `${given}: at ${seconds} s`);
  }
});

test('notices: bubble, dot after 8 s, tray count, markup shown as text', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.service.addNotice({ text: '<img src=x onerror=alert(1)>发货了', category: 'constructor', category_name: '"订单"' });
  await p.clock.advance(10_000);
  const html = p.bubble().innerHTML;
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;发货了'), html);
  assert.ok(html.includes('&quot;订单&quot;'));
  assert.ok(html.includes('🔔'), 'an unknown category, even "constructor", gets the bell');
  assert.equal(p.tray().unread, 1);
  assert.equal(p.debug().key, 'happy', 'the pet plays the notice reaction');
  await p.clock.advance(8000);
  assert.equal(p.bubble().innerHTML, '<b class="dot">●</b>');

  p.service.addNotice({ count: 3, category: 'chat', category_name: '聊天消息' });
  await p.clock.advance(5000);
  assert.equal(p.bubble().innerHTML, '<div class="ic cat-chat">💬</div><div class="tx"><b>你的订单已发货</b><small>聊天消息</small></div>'
    + '<div class="count">3</div>', 'the new one alone bubbles, with its folded count');
  assert.equal(p.tray().unread, 2);
});

test('a hint that stays is never hidden by an older timer; a bind hint never turns into the dot', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.service.addNotice();
  await p.clock.advance(10_000);
  p.nativeEvent('desktop-session-revoked', { reason: 'logout', reason_text: '' });
  await p.clock.advance(9000);
  assert.equal(p.bubble().className, 'bubble mini');
  assert.ok(p.bubble().innerHTML.includes('已解除绑定，点我重新扫码'), 'still the revocation hint after the notice timer');

  const unbound = await startPet();
  assert.equal(unbound.elements.bubble.className, 'bubble bind-hint');
  await unbound.clock.advance(20_000);
  assert.equal(unbound.elements.bubble.className, 'bubble bind-hint');
});

test('a hint while the card is open sits above the card, inside the window', async (t) => {
  t.after(restore);
  const p = await boundPet({ answers: { open_url: () => Promise.reject('没有浏览器') } });
  Object.assign(p.elements.card, { offsetWidth: 230, scrollHeight: 150 });
  Object.assign(p.elements.bubble, { offsetWidth: 110, offsetHeight: 30 });
  p.service.addNotice();
  await p.clock.advance(10_000);
  p.nativeEvent('tray', 'notices');
  await p.clock.advance(0);
  const px = (v) => Number.parseFloat(v);
  // The card alone: above the pet (box height 112 + 12), centred in the 260 px window.
  assert.deepEqual([p.elements.card.style.left, p.elements.card.style.bottom], ['15px', '124px']);
  p.elements.card.listeners.click({ target: inside({ 'data-web': 'https://www.example.test/a' }) });
  await p.clock.advance(0);
  assert.equal(bubbleText(p), '打不开这个网页');
  assert.equal(p.elements.card.hidden, false);
  const card = p.elements.card.style;
  const hint = p.elements.bubble.style;
  const cardTop = px(card.bottom) + Math.min(150, px(card.maxHeight));
  assert.ok(px(hint.bottom) >= cardTop, `the hint (bottom ${hint.bottom}) covers the card (top ${cardTop})`);
  assert.ok(px(hint.bottom) + 30 <= 300 - 4, 'the hint stays inside the window');
  // Once the hint goes the card takes its room back; the hint never turns up over it again.
  await p.clock.advance(2000);
  assert.equal(p.elements.bubble.hidden, true);
  assert.equal(card.bottom, '124px');
});

test('do-not-disturb: held notices, badge, release on waking; the tray follows', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.nativeEvent('tray', 'dnd-1h');
  assert.equal(p.debug().mode, 'sleep');
  assert.equal(p.tray().dnd_until, EPOCH + p.clock.now() + 3_600_000);
  p.service.addNotice({ text: '普通' });
  await p.clock.advance(60_000);
  assert.equal(p.bubble().innerHTML, '<div class="tx">🔔 1</div>', 'held: only the badge');
  assert.equal(p.tray().unread, 1);
  assert.equal(p.syncs().at(-1).present, '0');
  p.service.addNotice({ text: '紧急', priority: 'high' });
  await p.clock.advance(60_000);
  assert.equal(p.bubble().innerHTML, '<div class="tx">🔔 2</div>', 'asleep: a high one waits in the badge too');
  p.nativeEvent('tray', 'dnd-off');
  assert.notEqual(p.debug().mode, 'sleep');
  assert.match(p.bubble().innerHTML, /普通/, 'the held notice comes out on waking');
  assert.equal(p.tray().dnd_until, 0);
});

test('do-not-disturb set in mid-air waits for the landing; an expired one ends at the screen check', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.drag(CX, CY, [[0, -10], [0, -200]]);
  p.nativeEvent('tray', 'dnd-1h');
  assert.equal(p.debug().mode, 'held', 'not asleep under the hand');
  p.release();
  await p.clock.advance(30_000);
  assert.equal(p.debug().mode, 'sleep', 'asleep once it could');
  await p.clock.advance(3_600_000);
  assert.notEqual(p.debug().mode, 'sleep', 'the screen check ended the expired do-not-disturb');
});

test('full screen ending after a drag out of hiding still releases held notices', async (t) => {
  t.after(restore);
  const p = await boundPet({ answers: { foreground_busy: true } });
  await p.clock.advance(5000);
  assert.equal(p.debug().mode, 'hide');
  p.service.addNotice({ text: '等你回来' });
  await p.clock.advance(10_000);
  assert.equal(p.bubble().innerHTML, '<div class="tx">🔔 1</div>', 'held while full screen');
  p.drag(CX, CY, [[0, -10], [-40, -100]]);
  p.release();
  await p.clock.advance(3000);
  p.replies.foreground_busy = false;
  await p.clock.advance(5000);
  assert.match(p.bubble().innerHTML, /等你回来/);
});

test('the drag-end line is written whenever the native mouse-up ends the drag', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.drag(CX, CY, [[0, -10], [0, -20]]);
  p.nativeEvent('pet-mouse-up');
  p.release();
  await p.clock.advance(0);
  assert.equal(p.logs.filter((l) => l === 'drag end by native mouse-up').length, 1);
  p.pointer('pointerdown', CX, CY);
  p.release();
  p.nativeEvent('pet-mouse-up');
  assert.equal(p.logs.filter((l) => l === 'drag end by native mouse-up').length, 1, 'the page ended that one');
});

test('appearance: a new version reloads, a failed sheet keeps the old look and the next sync retries', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.service.setPet({ patch: { name: '阿福' } });
  await p.clock.advance(10_000);
  assert.equal(p.tray().name, '阿福', 'same version: fields merged');
  assert.equal(p.service.requestsTo('pet').length, 1, 'without a new pet request');
  FakeImage.failing.add(`${ORIGIN}/sprites/a2.png`);
  p.service.setPet({ appearance: 'a2' });
  p.service.addNotice({ text: '照样收到' });
  await p.clock.advance(10_000);
  assert.equal(p.service.requestsTo('pet').length, 2);
  assert.match(p.bubble().innerHTML, /照样收到/, 'the rest of the reply was taken in');
  FakeImage.failing.clear();
  p.service.bump();
  await p.clock.advance(10_000);
  assert.equal(p.service.requestsTo('pet').length, 3, 'retried with the next sync carrying the pet');
  assert.ok(FakeImage.loaded.filter((u) => u.endsWith('/a2.png')).length >= 2);
  p.service.bump();
  await p.clock.advance(10_000);
  assert.equal(p.service.requestsTo('pet').length, 3, 'loaded: no more reloads');
});

test('revocation: template, hint, no more requests; rotation stores the new token', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.service.rotate({ token: 'cd'.repeat(32) });
  await p.clock.advance(10_000);
  assert.equal(p.keychain.token, 'cd'.repeat(32));
  await p.clock.advance(10_000);
  assert.equal(p.service.requestsTo('sync').at(-1).headers[0][1], 'cd'.repeat(32));

  p.service.addNotice();
  await p.clock.advance(10_000);
  p.service.revoke();
  await p.clock.advance(120_000);
  assert.equal(p.keychain.token, null);
  assert.equal(p.tray().bound, false);
  assert.equal(p.tray().unread, 0);
  assert.ok(p.bubble().innerHTML.includes('已解除绑定，点我重新扫码'));
  assert.equal(p.tray().name, '', 'the template pet, no pet of the account');
  const count = p.service.requests.length;
  await p.clock.advance(120_000);
  assert.equal(p.service.requests.length, count, 'no session, pet or sync requests any more');
  p.elements.bubble.listeners.click({ target: p.elements.bubble });
  assert.deepEqual(p.named('open_window').at(-1).args, { label: 'bind' });
});

test('home screen puts a perched pet back on the floor in the middle', async (t) => {
  t.after(restore);
  const p = await boundPet({ stored: { 'mv-desktop-x': '600' }, answers: { window_list: [FRONT] } });
  p.drag(CX, CY, toFeet(FRONT.y, -10));
  p.release();
  await p.clock.advance(3000);
  assert.equal(p.debug().perch, 'window');
  p.nativeEvent('tray', 'home-screen');
  await p.clock.advance(0);
  assert.deepEqual([p.debug().perch, p.debug().x, p.debug().y], ['floor', 590, FLOOR_Y]);
});

test('home screen: the primary monitor\'s floor, where it stays until another window comes forward', async (t) => {
  t.after(restore);
  // The primary monitor left of the one the pet is on; the window in front is on the pet's.
  const PRIMARY = { x: -1280, y: 0, width: 1280, height: 1024, scale: 1, monitor: 'P' };
  let front = FRONT;
  const p = await startPet({
    stored: { 'mv-desktop-x': '600', 'mv-desktop-roam': '0' },
    answers: {
      front_window: () => Promise.resolve(front),
      primary_work_area: PRIMARY,
      monitor_area_at: ({ x }) => Promise.resolve(x < 0 ? PRIMARY : AREA),
    },
  });
  const onPrimary = () => p.named('pet_move').length > 0 && p.named('pet_move').at(-1).args.x < 0;
  p.replies.pet_work_area = () => Promise.resolve(onPrimary() ? PRIMARY : AREA);
  await p.clock.advance(2000);
  assert.equal(p.debug().perch, 'window', 'on the front window of its own monitor');
  p.nativeEvent('tray', 'home-screen');
  await p.clock.advance(0);
  assert.deepEqual([p.debug().perch, p.debug().x, p.debug().y], ['floor', -1280 + 640 - 130, 1024 - 300]);
  await p.clock.advance(65_000);
  assert.deepEqual([p.debug().perch, p.debug().x, p.debug().y], ['floor', -770, 724], 'the same window in front: it stays');
  front = null;
  p.windowsChanged();
  await p.clock.advance(400);
  front = FRONT;
  p.windowsChanged();
  await p.clock.advance(2000);
  assert.equal(p.debug().perch, 'window', 'another window came forward: it may climb again');
});

test('the session quiet hours hold notices and slow the sync to its idle period', async (t) => {
  t.after(restore);
  const service = new FakeService({ origin: ORIGIN });
  // Across midnight: in force at every minute but 00:00.
  service.setSession({ quiet: { enabled: true, start: '00:01', end: '00:00' }, pollSeconds: 10, idlePollSeconds: 60 });
  service.addNotice({ text: '晚点再看' });
  const p = await boundPet({ service });
  assert.equal(p.syncs()[0].present, '0');
  assert.equal(p.bubble().innerHTML, '<div class="tx">🔔 1</div>', 'held, the badge shows');
  assert.equal(p.tray().unread, 1);
  await p.clock.advance(59_000);
  assert.equal(p.syncs().length, 1);
  await p.clock.advance(1000);
  assert.equal(p.syncs().length, 2);
});

// ---------------------------------------------------------------------------------------------
// The update offer

const OFFER = Object.freeze({ version: '1.1.0', notes: '1. 修复闪退；2、新增串门\n- 更快\n\n• 更稳;更省电', current: '1.0.9' });
const SIGN_MS = 16_000;

// A click on the card whose target carries the given attributes, as `closest` finds them.
const onCard = (attrs) => ({
  closest: (selector) => {
    const name = /^\[([\w-]+)\]$/.exec(selector)?.[1];
    return name && Object.hasOwn(attrs, name) ? { getAttribute: () => attrs[name] } : null;
  },
});

/** A bound pet with the session fields of the offer (`min_version`, `release`) and update answers. */
async function offerPet({ session = {}, answers = {}, stored = {}, appearance } = {}) {
  const service = new FakeService({ origin: ORIGIN });
  service.setToken({ token: TOKEN });
  if (appearance) service.setPet({ appearance });
  service.script('session', { data: { ...service.sessionRecord(), ...session }, sticky: true });
  const p = await boundPet({
    service, stored, answers: { system_info: { app_version: '1.0.9' }, update_check: OFFER, ...answers },
  });
  const card = () => (p.elements.card.hidden ? null : p.elements.card);
  return {
    ...p,
    card,
    ups: () => [...card().innerHTML.matchAll(/data-up="(\w+)"/g)].map((m) => m[1]),
    head: () => /<b>(.*?)<small>(.*?)<\/small><\/b>/.exec(card().innerHTML)?.slice(1),
    notes: () => [...card().innerHTML.matchAll(/<li>(.*?)<\/li>/g)].map((m) => m[1]),
    clickCard: (attrs) => p.elements.card.listeners.click({ target: onCard(attrs) }),
    clickBubble: () => p.elements.bubble.listeners.click({ target: p.elements.bubble }),
  };
}

test('an offer: the sign, its tag after 16 s, the tray, and the card with notes and three choices', async (t) => {
  t.after(restore);
  const p = await offerPet();
  p.nativeEvent('tray', 'notices');
  assert.ok(p.card(), 'a notice card is open');
  p.nativeEvent('update-available', { ...OFFER, version: '1.1.0' });
  await p.clock.advance(0);
  assert.equal(p.card(), null, 'raising the sign closed the open card');
  assert.equal(p.bubble().className, 'bubble sign');
  assert.equal(p.bubble().innerHTML, '<div class="tx"><b>有新版本 1.1.0</b><small>点牌子看看更新了什么</small></div>');
  assert.equal(p.debug().key, 'happy');
  assert.equal(p.tray().update, '1.1.0', 'badge and tray item');
  await p.clock.advance(SIGN_MS - 1);
  assert.equal(p.bubble().className, 'bubble sign');
  await p.clock.advance(1);
  assert.deepEqual([p.bubble().className, p.bubble().innerHTML], ['bubble mini sign-mini', '<div class="tx">⬆ 新版本</div>']);
  await p.clock.advance(60_000);
  assert.ok(p.bubble(), 'syncs leave the tag in place');

  p.clickBubble();
  await p.clock.advance(0);
  assert.equal(p.bubble(), null);
  assert.equal(p.card().className, 'pcard update');
  assert.deepEqual(p.head(), ['桌面宠物 1.1.0', '下载后自动重启 · 当前 1.0.9']);
  assert.deepEqual(p.notes(), ['修复闪退', '新增串门', '更快', '更稳'], 'at most four lines');
  assert.deepEqual(p.ups(), ['now', 'tonight', 'skip']);
  assert.match(p.card().innerHTML, /<span class="x" data-act="close">✕<\/span>/);
  p.clickCard({ 'data-act': 'close' });
  assert.equal(p.card(), null);
  p.nativeEvent('tray', 'update-card');
  await p.clock.advance(0);
  assert.deepEqual(p.ups(), ['now', 'tonight', 'skip'], 'the tray item opens it again');

  // A later notice bubble replaces the sign; the tag no longer claims the bubble.
  p.service.addNotice({ text: '新消息' });
  await p.clock.advance(10_000);
  assert.match(p.bubble().innerHTML, /新消息/);
});

test('offer texts go in as text, malformed offers are dropped, and the notes follow the session release', async (t) => {
  t.after(restore);
  const marked = await offerPet();
  marked.nativeEvent('update-available', { version: '<img src=x onerror=alert(1)>', notes: '<b>粗</b>', current: '"1"' });
  await marked.clock.advance(0);
  assert.ok(marked.bubble().innerHTML.includes('有新版本 &lt;img src=x onerror=alert(1)&gt;'));
  marked.clickBubble();
  await marked.clock.advance(0);
  assert.deepEqual(marked.notes(), ['&lt;b&gt;粗&lt;/b&gt;']);
  assert.ok(marked.card().innerHTML.includes('当前 &quot;1&quot;'));
  assert.equal(marked.card().innerHTML.includes('<img'), false);

  const malformed = await offerPet();
  const traysBefore = malformed.named('tray_update').length;
  for (const payload of [null, '1.1.0', { version: 110 }, { version: '' }, []]) malformed.nativeEvent('update-available', payload);
  await malformed.clock.advance(0);
  assert.equal(malformed.bubble(), null);
  assert.equal(malformed.named('tray_update').length, traysBefore);

  const cases = [
    ['release notes of the offered version', { version: '1.1.0', notes: '全新外观\n更稳' }, OFFER.notes, ['全新外观', '更稳']],
    ['release of another version is ignored', { version: '1.0.8', notes: '旧的' }, OFFER.notes, ['修复闪退', '新增串门', '更快', '更稳']],
    ['release notes that reduce to nothing', { version: '1.1.0', notes: '- ；\n• ' }, OFFER.notes, ['体验优化与问题修复']],
    ['no notes anywhere', null, '', ['体验优化与问题修复']],
  ];
  for (const [name, release, notes, lines] of cases) {
    const p = await offerPet({ session: { release } });
    p.nativeEvent('update-available', { ...OFFER, notes });
    await p.clock.advance(0);
    p.clickBubble();
    await p.clock.advance(0);
    assert.deepEqual(p.notes(), lines, name);
  }
});

test('skip: the version is stored and its later offers are dropped; a newer one comes again', async (t) => {
  t.after(restore);
  const p = await offerPet();
  p.nativeEvent('update-available', OFFER);
  await p.clock.advance(0);
  p.clickBubble();
  p.clickCard({ 'data-up': 'skip' });
  await p.clock.advance(0);
  assert.equal(p.storage.get('mv-desktop-skip-version'), '1.1.0');
  assert.equal(p.card(), null);
  assert.equal(p.tray().update, '', 'badge and tray item go');
  const traysBefore = p.named('tray_update').length;
  p.nativeEvent('update-available', OFFER);
  await p.clock.advance(0);
  assert.equal(p.bubble(), null);
  assert.equal(p.named('tray_update').length, traysBefore, 'the tray is left as it was');
  p.nativeEvent('update-available', { ...OFFER, version: '1.1.1' });
  await p.clock.advance(0);
  assert.match(p.bubble().innerHTML, /有新版本 1\.1\.1/);
  assert.equal(p.tray().update, '1.1.1');
});

test('tonight: half a minute before 22:00 the sign returns after 60 s; the badge stays meanwhile', async (t) => {
  t.after(restore);
  const p = await offerPet();
  const at = new Date(EPOCH);
  at.setDate(at.getDate() + 1);
  at.setHours(21, 59, 30, 0);
  const shift = at.getTime() - Date.now();
  const clockNow = Date.now;
  Date.now = () => clockNow() + shift;
  p.nativeEvent('update-available', OFFER);
  await p.clock.advance(0);
  p.clickBubble();
  p.clickCard({ 'data-up': 'tonight' });
  await p.clock.advance(0);
  assert.equal(p.storage.get('mv-desktop-update-snooze'), String(at.getTime() + 30_000), '22:00 today');
  assert.equal(p.card(), null);
  assert.equal(p.bubble().innerHTML, '<div class="tx">好，今晚 10 点后再提醒你</div>');
  await p.clock.advance(2200);
  assert.equal(p.bubble(), null, 'the hint goes after 2.2 s');
  assert.equal(p.tray().update, '1.1.0');
  await p.clock.advance(60_000 - 2200 - 1);
  assert.equal(p.bubble(), null);
  await p.clock.advance(1);
  assert.equal(p.bubble().className, 'bubble sign');
  assert.equal(p.storage.get('mv-desktop-update-snooze'), '0');
});

test('start-up: the stored automatic-update choice goes out; a stored snooze is armed again', async (t) => {
  t.after(restore);
  for (const [stored, enabled] of [[undefined, true], ['0', false], ['1', true], ['off', true]]) {
    const p = await startPet({ stored: stored === undefined ? {} : { 'mv-desktop-auto-update': stored } });
    assert.deepEqual(p.named('update_auto_set').map((c) => c.args), [{ enabled }], String(stored));
  }

  const waiting = await offerPet({ stored: { 'mv-desktop-update-snooze': String(EPOCH + 120_000) } });
  waiting.nativeEvent('update-available', OFFER);
  await waiting.clock.advance(0);
  assert.equal(waiting.bubble(), null);
  assert.equal(waiting.tray().update, '1.1.0');
  await waiting.clock.advance(120_000);
  assert.equal(waiting.bubble().className, 'bubble sign', 'the offer comes when the stored snooze ends');

  const idle = await offerPet({ stored: { 'mv-desktop-update-snooze': String(EPOCH + 120_000) } });
  await idle.clock.advance(120_000);
  assert.equal(idle.storage.get('mv-desktop-update-snooze'), '0', 'without an offer the end is only cleared');
  assert.equal(idle.bubble(), null);

  const far = await startPet({ stored: { 'mv-desktop-update-snooze': String(EPOCH + 3_000_000_000) } });
  assert.ok(far.clock.delays().includes(2_000_000_000), 'a far end waits the longest timer');
  const past = await startPet({ stored: { 'mv-desktop-update-snooze': String(EPOCH - 1) } });
  const none = await startPet();
  assert.deepEqual(past.clock.delays(), none.clock.delays(), 'an ended snooze arms nothing');
});

test('forced: below the minimum the card opens at once, notices wait, nothing puts it off', async (t) => {
  t.after(restore);
  const p = await offerPet({ session: { min_version: '1.1.0' }, stored: { 'mv-desktop-skip-version': '1.1.0' } });
  assert.equal(p.card().className, 'pcard update forced', 'even for a skipped version');
  assert.deepEqual(p.head(), ['需要更新后才能继续收提醒', '当前 1.0.9 · 最低 1.1.0']);
  assert.deepEqual(p.ups(), ['now']);
  assert.equal(p.card().innerHTML.includes('data-act="close"'), false, 'no close mark');
  assert.equal(p.tray().update, '1.1.0');

  p.service.addNotice({ text: '被挡住的提醒' });
  await p.clock.advance(10_000);
  assert.equal(p.bubble(), null, 'no notice bubble');
  assert.equal(p.tray().unread, 1);
  p.nativeEvent('update-ready', OFFER);
  p.nativeEvent('update-available', { ...OFFER, version: '1.2.0' });
  await p.clock.advance(0);
  assert.deepEqual(p.head(), ['需要更新后才能继续收提醒', '当前 1.0.9 · 最低 1.1.0'], 'ready changes nothing while forced');
  assert.deepEqual(p.ups(), ['now']);
  p.clickCard({ 'data-up': 'tonight' });
  p.clickCard({ 'data-up': 'skip' });
  assert.equal(p.storage.get('mv-desktop-update-snooze'), undefined);
  assert.equal(p.storage.get('mv-desktop-skip-version'), '1.1.0');
  assert.deepEqual(p.ups(), ['now'], 'the card stays');

  p.pointer('pointerdown', CX, CY);
  p.release();
  await p.clock.advance(300);
  assert.equal(p.card(), null, 'a tap hides it');
  p.nativeEvent('tray', 'update-card');
  await p.clock.advance(0);
  assert.deepEqual(p.ups(), ['now'], 'the tray item brings it back');

  const cases = [
    ['at the minimum', '1.0.9'], ['two parts', '1.1'], ['a prefix', 'v1.1.0'], ['no minimum', undefined],
  ];
  for (const [name, min] of cases) {
    const q = await offerPet({ session: { min_version: min } });
    assert.equal(q.named('update_check').length, 0, name);
    assert.equal(q.card(), null, name);
  }

  const gone = await offerPet({ session: { min_version: '1.1.0' }, answers: { update_check: null } });
  gone.nativeEvent('desktop-settings-changed');
  await gone.clock.advance(9000);
  assert.equal(gone.named('update_check').length, 2, 'each load of the session asks again');
  assert.equal(gone.bubble().innerHTML, '<div class="tx">这个版本太旧了，请到官网下载最新版</div>', 'no time limit');
  gone.service.addNotice({ text: '照常' });
  await gone.clock.advance(1000);
  assert.match(gone.bubble().innerHTML, /照常/, 'not forced: notices go on');
  const slow = await offerPet({ session: { min_version: '1.1.0' }, answers: { system_info: { app_version: '1.1.0' } } });
  slow.replies.system_info = () => new Promise((done) => slow.clock.setTimeout(() => done({ app_version: '1.0.9' }), 5000));
  slow.nativeEvent('desktop-settings-changed');
  await slow.clock.advance(1000);
  slow.nativeEvent('desktop-session-revoked', { reason: 'logout', reason_text: '' });
  await slow.clock.advance(5000);
  assert.equal(slow.card(), null, 'a check that outlived its session offers nothing');

  const failing = await offerPet({ session: { min_version: '1.1.0' }, answers: { update_check: () => Promise.reject('网络') } });
  assert.equal(failing.card(), null);
  assert.equal(failing.bubble(), null, 'a failed check stays silent');
});

test('forced with a snooze running out: the sign comes and stays full-size', async (t) => {
  t.after(restore);
  const p = await offerPet({ session: { min_version: '1.1.0' }, stored: { 'mv-desktop-update-snooze': String(EPOCH + 90_000) } });
  assert.ok(p.card());
  await p.clock.advance(90_000);
  assert.equal(p.card(), null);
  assert.equal(p.bubble().className, 'bubble sign');
  await p.clock.advance(SIGN_MS * 2);
  assert.equal(p.bubble().className, 'bubble sign');
  p.clickBubble();
  await p.clock.advance(0);
  assert.deepEqual(p.ups(), ['now'], 'the sign opens the forced card');
});

test('install: progress, and each way the command can end', async (t) => {
  t.after(restore);
  const cases = [
    ['restarts and never answers', () => new Promise(() => {}), '<div class="hd"><b>正在更新，完成后自动重启…</b></div>'],
    ['nothing newer any more', '已是最新版本', '<div class="hd"><b>已是最新版本</b></div>'],
    ['the command rejects', () => Promise.reject('签名不对'),
      '<div class="hd"><b>更新失败，稍后再试</b><span class="x" data-act="close">✕</span></div>'],
    ['an error with a message', () => Promise.reject(new Error('<不在程序里>')),
      '<div class="hd"><b>&lt;不在程序里&gt;</b><span class="x" data-act="close">✕</span></div>'],
  ];
  for (const [name, answer, html] of cases) {
    const p = await offerPet({ answers: { update_install: answer } });
    p.nativeEvent('update-available', OFFER);
    await p.clock.advance(0);
    p.clickBubble();
    p.clickCard({ 'data-up': 'now' });
    await p.clock.advance(0);
    assert.equal(p.named('update_install').length, 1, name);
    assert.equal(p.card().innerHTML, html, name);
  }

  const again = await offerPet({ answers: { update_install: () => Promise.reject('失败') } });
  again.nativeEvent('update-available', OFFER);
  await again.clock.advance(0);
  again.clickBubble();
  again.clickCard({ 'data-up': 'now' });
  await again.clock.advance(0);
  again.clickCard({ 'data-act': 'close' });
  again.nativeEvent('tray', 'update-card');
  await again.clock.advance(0);
  assert.deepEqual(again.ups(), ['now', 'tonight', 'skip'], 'the offer stays after a failure');
});

test('ready: the sign and card speak of a restart; only the installed version is ready', async (t) => {
  t.after(restore);
  const p = await offerPet({ answers: { update_apply: () => Promise.reject('不行') } });
  p.nativeEvent('update-ready', OFFER);
  await p.clock.advance(0);
  assert.equal(p.bubble().innerHTML, '<div class="tx"><b>新版本 1.1.0 已准备好</b><small>下次启动就用上了，点牌子看看</small></div>');
  p.clickBubble();
  await p.clock.advance(0);
  assert.deepEqual(p.head(), ['桌面宠物 1.1.0 已准备好', '已在后台下载好，下次启动生效 · 当前 1.0.9']);
  assert.deepEqual(p.ups(), ['apply']);
  assert.match(p.card().innerHTML, /<span class="btn" data-act="close">下次启动再说<\/span>/);
  p.clickCard({ 'data-up': 'apply' });
  assert.equal(p.card().innerHTML, '<div class="hd"><b>正在重启…</b></div>');
  await p.clock.advance(0);
  assert.equal(p.named('update_apply').length, 1);
  assert.equal(p.bubble().innerHTML, '<div class="tx">重启失败，退出后再打开就是新版本</div>');
  assert.equal(p.card(), null, 'the card no longer says it restarts');
  await p.clock.advance(2600);
  assert.equal(p.bubble(), null);

  p.nativeEvent('update-available', { ...OFFER, version: '1.2.0' });
  await p.clock.advance(0);
  assert.match(p.bubble().innerHTML, /<b>有新版本 1\.2\.0<\/b>/, 'another version is not the installed one');
  p.clickBubble();
  await p.clock.advance(0);
  assert.deepEqual(p.ups(), ['now', 'tonight', 'skip']);
});

test('the tray item without an offer checks first', async (t) => {
  t.after(restore);
  const cases = [
    ['nothing newer', null, '已是最新版本'],
    ['the check fails', () => Promise.reject('网络'), '暂时无法检查更新'],
    ['a malformed reply', { version: 7 }, '暂时无法检查更新'],
  ];
  for (const [name, answer, hint] of cases) {
    const p = await offerPet({ answers: { update_check: answer } });
    p.nativeEvent('tray', 'update-card');
    await p.clock.advance(0);
    assert.equal(p.bubble().innerHTML, `<div class="tx">${hint}</div>`, name);
    await p.clock.advance(2000);
    assert.equal(p.bubble(), null, `${name}: gone after 2 s`);
  }
  const p = await offerPet();
  const traysBefore = p.named('tray_update').length;
  p.nativeEvent('tray', 'update-card');
  await p.clock.advance(0);
  assert.deepEqual(p.ups(), ['now', 'tonight', 'skip']);
  assert.equal(p.named('tray_update').length, traysBefore, 'the tray is not sent on this path');
});

// ---------------------------------------------------------------------------------------------
// Play with the user: the interaction menu, acts, stroking, the ball and need hints

// A click target inside an element carrying these attributes.
const inside = (attrs) => ({
  closest: (selector) => {
    const name = selector.match(/^\[([\w-]+)\]$/)?.[1];
    return name && Object.hasOwn(attrs, name) ? { getAttribute: (n) => attrs[n] } : null;
  },
});
const menuItems = (p) => [...p.elements.card.innerHTML.matchAll(/data-m="(\w+)"/g)].map((m) => m[1]);
const chooseItem = (p, m) => p.elements.card.listeners.click({ target: inside({ 'data-m': m }) });
const bodyOf = (p, path) => p.service.requestsTo(path).map((r) => JSON.parse(r.body));
const bubbleText = (p) => (p.elements.bubble.hidden ? null : p.elements.bubble.innerHTML.replace(/<[^>]+>/g, ''));
// Moves the pointer back and forth over the pet box, `legs` legs of 20 px, 50 ms apart.
async function strokeOver(p, legs) {
  for (let i = 0; i <= legs; i += 1) {
    p.pointer('pointermove', i % 2 === 0 ? 110 : 130, CY);
    await p.clock.advance(50);
  }
}

test('the menu offers what the state allows and never opens while held', async (t) => {
  t.after(restore);
  const unbound = await startPet();
  unbound.contextMenu(CX, CY);
  assert.deepEqual(menuItems(unbound), ['pet', 'feed', 'ball', 'settings', 'quiet']);
  assert.match(unbound.elements.card.innerHTML, /<div class="mtip">绑定后，摸摸和喂食会同步到 App<\/div>/);

  const bound = await boundPet();
  bound.contextMenu(CX, CY);
  assert.deepEqual(menuItems(bound), ['pet', 'feed', 'ball', 'settings', 'trip', 'quiet']);
  assert.ok(!bound.elements.card.innerHTML.includes('mtip'));

  const service = new FakeService({ origin: ORIGIN });
  service.setPet({ patch: { sleeping: true, expression: { member: true, ready: true, actions: ['wag', 'bow'] } } });
  const asleep = await boundPet({ service, stored: { 'mv-desktop-dnd-until': String(EPOCH + 3_600_000) } });
  asleep.pointer('pointerdown', CX, CY);
  asleep.pointer('pointerup', CX, CY);
  asleep.release();
  asleep.pointer('pointerdown', CX, CY);
  asleep.release();
  await asleep.clock.advance(300);
  assert.deepEqual(menuItems(asleep), ['wake', 'pet', 'feed', 'ball', 'express', 'settings', 'trip', 'quiet'], 'a double tap opens it too');
  assert.match(asleep.elements.card.innerHTML, /data-m="quiet"><span>🌙<\/span>叫醒它/);
  chooseItem(asleep, 'quiet');
  assert.equal(asleep.storage.get('mv-desktop-dnd-until'), '0', 'the quiet item ends do-not-disturb');

  const held = await boundPet();
  held.drag(CX, CY, [[0, -20]]);
  held.contextMenu(CX, CY);
  assert.equal(held.elements.card.hidden, true, 'no menu while held');
});

test('pet and feed send acts with a fresh id and tell the effect', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.contextMenu(CX, CY);
  chooseItem(p, 'pet');
  await p.clock.advance(0);
  const [pat] = bodyOf(p, 'act');
  assert.match(pat.client_action_id, /^desk-[0-9a-z]+-[0-9a-z]{1,8}$/);
  assert.deepEqual({ ...pat, client_action_id: '' }, { action: 'pet', client_action_id: '', touch_count: 1 });
  assert.equal(p.elements.mark.textContent, '♥ ♥');
  assert.equal(bubbleText(p), null, 'a counted pat needs no words');
  await p.clock.advance(1300);
  assert.equal(p.elements.mark.textContent, '', 'the hearts go after 1.3 s');

  p.contextMenu(CX, CY);
  chooseItem(p, 'feed');
  await p.clock.advance(0);
  assert.equal(bubbleText(p), '吃饱一点啦');
  p.service.script('act', { code: 0, msg: '今天喂太多啦' });
  p.contextMenu(CX, CY);
  chooseItem(p, 'feed');
  await p.clock.advance(0);
  assert.equal(bubbleText(p), '今天喂太多啦');
  await p.clock.advance(2600);
  assert.equal(bubbleText(p), null);
  assert.ok(Number(p.storage.get('mv-desktop-touched-at')) > 0, 'the interaction is remembered');

  const unbound = await startPet();
  unbound.contextMenu(CX, CY);
  chooseItem(unbound, 'pet');
  await unbound.clock.advance(0);
  assert.equal(unbound.named('api_call').length, 0, 'unbound: animation only');
});

test('strokes: hearts each, one act 10 s after the last, the seventh in a minute walks off', async (t) => {
  t.after(restore);
  const p = await boundPet();
  await strokeOver(p, 3);
  assert.equal(p.elements.mark.textContent, '', 'three reversals are no stroke');
  for (let i = 0; i < 6; i += 1) {
    await strokeOver(p, 4);
    assert.equal(p.elements.mark.textContent, '♥ ♥', `stroke ${i + 1} shows hearts`);
    await p.clock.advance(2000);
  }
  assert.equal(bodyOf(p, 'act').length, 0, 'nothing sent while stroking goes on');
  await p.clock.advance(10_000);
  assert.deepEqual(bodyOf(p, 'act').map((b) => [b.action, b.touch_count]), [['pet', 6]]);
  await strokeOver(p, 4);
  assert.equal(bubbleText(p), '被摸够啦，我去走走');
  assert.equal(p.debug().mode, 'walk');
  await p.clock.advance(12_000);
  assert.equal(bodyOf(p, 'act').length, 1, 'the seventh stroke is not sent');
});

test('the ball: rolled, caught, brought back to the pointer, a play act; tired after three', async (t) => {
  t.after(restore);
  const p = await boundPet({ answers: { pet_cursor: { x: 40, y: 200 } } });
  const startX = p.debug().x;
  for (let round = 1; round <= 3; round += 1) {
    p.contextMenu(CX, CY);
    chooseItem(p, 'ball');
    assert.equal(p.debug().mode, 'fetch');
    for (let spent = 0; p.debug().mode === 'fetch' && spent < 15_000; spent += 16) await p.clock.advance(16);
    assert.equal(bodyOf(p, 'act').filter((b) => b.action === 'play').length, round, `ball ${round} brought back`);
  }
  assert.notEqual(p.debug().x, startX, 'the pet ran');
  p.contextMenu(CX, CY);
  chooseItem(p, 'ball');
  assert.equal(bubbleText(p), '玩累了，歇会儿再来');
  assert.equal(p.debug().mode, 'idle');
});

test('need hints: consent, the 2 h gap and three a day', async (t) => {
  t.after(restore);
  const service = new FakeService({ origin: ORIGIN });
  service.setPet({ patch: { needs: ['饿了'] } });
  const p = await boundPet({ service });
  assert.deepEqual(bodyOf(p, 'proactive'), [{ proactive_kind: 'hungry_bowl' }]);
  assert.match(bubbleText(p), /^肚子有点饿了喂一口？还是等你回 App 喂喂一口$/);
  assert.equal(p.storage.get('mv-desktop-need-count'), `${todayKey(Date.now())}|1`);
  p.elements.bubble.listeners.click({ target: inside({ 'data-need': 'feed' }) });
  await p.clock.advance(0);
  assert.deepEqual(bodyOf(p, 'act').map((b) => b.action), ['feed']);

  const refused = new FakeService({ origin: ORIGIN });
  refused.setPet({ patch: { needs: ['闷闷不乐'] } });
  refused.visits.configure({ allowed: false });
  const q = await boundPet({ service: refused });
  assert.deepEqual(bodyOf(q, 'proactive'), [{ proactive_kind: 'want_walk' }]);
  assert.equal(bubbleText(q), null);
  assert.equal(q.storage.get('mv-desktop-need-count'), undefined, 'a refusal counts nothing');
  refused.visits.configure({ allowed: true });
  refused.bump();
  await q.clock.advance(3_600_000);
  assert.equal(bodyOf(q, 'proactive').length, 1, 'no new attempt within 2 hours');

  const today = todayKey(EPOCH);
  const full = new FakeService({ origin: ORIGIN });
  full.setPet({ patch: { needs: ['困了'] } });
  const r = await boundPet({ service: full, stored: { 'mv-desktop-need-count': `${today}|3` } });
  assert.equal(bodyOf(r, 'proactive').length, 0, 'three a day');
  const off = await boundPet({ service: full, stored: { 'mv-desktop-need': '0' } });
  assert.equal(bodyOf(off, 'proactive').length, 0, 'switched off');
});

// ---------------------------------------------------------------------------------------------
// Visitors and outings

const visitor = (uid, extra = {}) => ({
  kind: 'page', target_pet_name: '团子', visitor: { user_id: uid, nickname: `访客${uid}`, avatar: '' }, ...extra,
});
const arrivals = (p) => p.emitted.filter(([e]) => e === 'visitor-arrive').map(([, payload]) => payload);

test('visitors: none from the first sync, once a day each, off means none, held while asleep', async (t) => {
  t.after(restore);
  const service = new FakeService({ origin: ORIGIN });
  service.visits.addVisitors([visitor(1)]);
  const p = await boundPet({ service, stored: { 'mv-desktop-size': 'large' } });
  assert.deepEqual(arrivals(p), [], 'the first sync only takes the cursor');
  service.visits.addVisitors([visitor(2), visitor(3), visitor(2)]);
  await p.clock.advance(10_000);
  const [arrival] = arrivals(p);
  assert.deepEqual(arrival.visitors.map((v) => v.visitor.user_id), [2, 3], 'the same user once, oldest first');
  const x = p.debug().x;
  assert.deepEqual([arrival.area, arrival.size, arrival.petX], [AREA, 'large', x + 130]);
  assert.deepEqual([arrival.petLeft, arrival.petRight], [x, x + 260], 'the span of the whole pet window');
  service.visits.addVisitors([visitor(3)]);
  await p.clock.advance(10_000);
  assert.equal(arrivals(p).length, 1, 'user 3 was shown today');

  const off = new FakeService({ origin: ORIGIN });
  const q = await boundPet({ service: off, stored: { 'mv-desktop-visitors': '0' } });
  off.visits.addVisitors([visitor(4)]);
  off.visits.addGuests([{ trip_id: 'g1', visitor: { user_id: 5, nickname: '五' } }]);
  await q.clock.advance(10_000);
  assert.deepEqual(arrivals(q), []);

  const night = new FakeService({ origin: ORIGIN });
  const r = await boundPet({ service: night, stored: { 'mv-desktop-dnd-until': String(EPOCH + 90_000) } });
  night.visits.addVisitors([1, 2, 3, 4, 4].map((uid) => visitor(uid, { pet: { pet_id: uid, name: `宠${uid}` } })));
  await r.clock.advance(60_000);  // asleep, the pet syncs once a minute
  assert.deepEqual(arrivals(r), []);
  assert.ok(r.logs.includes('visitors held=4'));
  await r.clock.advance(35_000);
  assert.equal(r.debug().mode, 'idle', 'do-not-disturb ended');
  assert.equal(bubbleText(r), '🏠今天有 4 位来串门宠4、宠3、宠2…4');
  r.elements.bubble.listeners.click({ target: r.elements.bubble });
  assert.equal((r.elements.card.innerHTML.match(/class="row visit"/g) || []).length, 4);
  assert.match(r.elements.card.innerHTML, /data-u="4">回访</);
  r.elements.card.listeners.click({ target: inside({ 'data-u': '4' }) });
  await r.clock.advance(0);
  assert.deepEqual(bodyOf(r, 'notice/openOnPhone'), [{ id: 'u4' }]);
  assert.equal(bubbleText(r), '已发到你的手机 ✓');
});

test('guests come on the first sync too, once each, not when their outing has ended', async (t) => {
  t.after(restore);
  const service = new FakeService({ origin: ORIGIN });
  const now = EPOCH / 1000;
  service.visits.addGuests([
    { trip_id: 'a', ends_at: now + 300, phrases: ['你好'], visitor: { user_id: 7, nickname: '七' }, pet: { pet_id: 70, name: '柒' } },
    { trip_id: 'b', ends_at: now - 1, visitor: { user_id: 8, nickname: '八' } },
  ]);
  const p = await boundPet({ service });
  await p.clock.advance(0);
  const [arrival] = arrivals(p);
  assert.deepEqual(arrival.visitors, [{
    key: 'trip:a', kind: 'trip', at: now, target_pet_name: '团子', stay_until: now + 300, trip_id: 'a', phrases: ['你好'],
    visitor: { user_id: 7, nickname: '七', avatar: '' }, pet: { pet_id: 70, name: '柒' },
  }]);
  service.bump();
  await p.clock.advance(10_000);
  assert.equal(arrivals(p).length, 1, 'a guest is taken in once');

  p.nativeEvent('visitor-greet', { x: 0 });
  assert.deepEqual([p.debug().key, p.debug().x > 0], ['happy', true]);
});

test('the pet stays where its guests were sent until they have left, and walks again after', async (t) => {
  t.after(restore);
  const service = new FakeService({ origin: ORIGIN });
  service.visits.addGuests([{ trip_id: 'a', ends_at: EPOCH / 1000 + 300, visitor: { user_id: 7, nickname: '七' } }]);
  // 0.1: a rest at start, then a walk when it ends (about 20 s in), as in the walking test.
  const p = await boundPet({ service, stored: { 'mv-desktop-x': '600' }, random: () => 0.1 });
  await p.clock.advance(0);
  assert.equal(arrivals(p).length, 1);
  const walks = () => p.logs.filter((l) => l.startsWith('play mode=walk')).length;
  await p.clock.advance(40_000);
  p.nativeEvent('visitor-greet', { x: 1000 });
  await p.clock.advance(300_000);
  assert.deepEqual([walks(), p.debug().x], [0, 600], 'no walk while the guests come and stay');
  p.nativeEvent('visitor-leave', null);
  await p.clock.advance(40_000);
  assert.ok(walks() > 0 && p.debug().x !== 600, 'walks again once they have left');
});

test('an outing: friends card, start, walk off, away with the note, the end check, the report', async (t) => {
  t.after(restore);
  const p = await boundPet();
  p.contextMenu(CX, CY);
  chooseItem(p, 'trip');
  await p.clock.advance(0);
  const card = p.elements.card.innerHTML;
  assert.match(card, /今天还能去 3 次 · 每次 10 分钟/);
  assert.deepEqual([...card.matchAll(/data-trip="(\d+)">([^<]+)</g)].map((m) => [m[1], m[2]]),
    [['201', '去串门'], ['202', '去串门'], ['203', '去小窝做客']]);
  assert.match(card, /<span class="go off">暂不接待<\/span>/);

  p.elements.card.listeners.click({ target: inside({ 'data-trip': '201' }) });
  await p.clock.advance(0);
  assert.deepEqual(bodyOf(p, 'trip/start'), [{ host_pet_id: 201 }]);
  assert.equal(p.elements.card.hidden, true);
  assert.equal(p.debug().mode, 'react');
  await p.clock.advance(900);
  assert.equal(p.debug().mode, 'leaving');
  assert.equal(bubbleText(p), '🎒 去可可家玩一会儿～');
  for (let spent = 0; p.debug().mode === 'leaving' && spent < 20_000; spent += 16) await p.clock.advance(16);
  assert.equal(p.debug().mode, 'away');
  assert.equal(p.debug().x, MAX_X, 'the window waits at the right end of the range');
  assert.match(bubbleText(p), /^🎒去可可家了在 TA 的电脑上玩 · \d\d:\d\d 回来叫它回家$/);
  assert.deepEqual(p.named('pet_hit_rects').at(-1).args.rects.length, 1, 'only the note takes clicks');
  p.contextMenu(CX, CY);
  assert.doesNotMatch(p.elements.card.innerHTML, /data-m=/, 'no menu while away');

  // The end check: 3 s after the end, then the service reports it back.
  const syncs = p.syncs().length;
  await p.clock.advance(603_000);
  assert.ok(p.syncs().slice(syncs).some((q) => q.v === ''), 'a full sync after the end');
  assert.notEqual(p.debug().mode, 'away');
  assert.equal(p.debug().x, MAX_X);
  assert.match(bubbleText(p), /^🏠从可可家回来啦玩了 10 分钟 · 收到 1 朵小红花 · 被摸了 3 下小林说：“下次再来玩～”$/);
  await p.clock.advance(15_000);
  assert.equal(bubbleText(p), null);
});

test('recall, a restart while away, revocation and an outing that waits for the user\'s hand', async (t) => {
  t.after(restore);
  const service = new FakeService({ origin: ORIGIN });
  service.visits.setTrip({ state: 'away', ends_at: EPOCH / 1000 + 600, host_pet_name: '布丁', mode: 'app' });
  const p = await boundPet({ service });
  assert.equal(p.debug().mode, 'away', 'gone at once after a restart');
  assert.match(bubbleText(p), /在 TA 的 App 上玩/);
  service.visits.trip.started = EPOCH / 1000;
  p.elements.bubble.listeners.click({ target: p.elements.bubble });
  await p.clock.advance(0);
  assert.equal(service.requestsTo('trip/recall').length, 1);
  assert.deepEqual([p.debug().mode, p.debug().key], ['react', 'happy'], 'home and glad');
  assert.match(bubbleText(p), /^🏠被叫回来啦玩了 1 分钟/);

  const failing = new FakeService({ origin: ORIGIN });
  failing.visits.setTrip({ state: 'away', host_pet_name: '布丁' });
  const q = await boundPet({ service: failing });
  // No end time: the end check runs after 5 s, not at once and not in a loop.
  await q.clock.advance(4900);
  assert.equal(q.syncs().length, 1);
  await q.clock.advance(200);
  assert.equal(q.syncs().length, 2);
  await q.clock.advance(20_000);
  // The regular syncs every 10 s, and an end check 5 s after each sync that still finds it away.
  assert.ok(q.syncs().length <= 8, `${q.syncs().length} syncs in 25 s`);
  failing.script('trip/recall', { code: 0, msg: '叫不回来' });
  q.elements.bubble.listeners.click({ target: q.elements.bubble });
  await q.clock.advance(0);
  assert.equal(bubbleText(q), '叫不回来');
  await q.clock.advance(2000);
  assert.match(bubbleText(q), /^🎒去布丁家了/, 'the note comes back after the message');
  q.nativeEvent('desktop-session-revoked', {});
  await q.clock.advance(0);
  assert.equal(q.debug().mode, 'react', 'revocation brings the pet home');

  const held = new FakeService({ origin: ORIGIN });
  const r = await boundPet({ service: held });
  r.drag(CX, CY, [[0, -20]]);
  held.visits.setTrip({ state: 'away', ends_at: EPOCH / 1000 + 600, host_pet_name: '布丁' });
  await r.clock.advance(10_000);
  assert.equal(r.debug().mode, 'held', 'never gone from under the hand');
  r.release();
  for (let spent = 0; r.debug().mode !== 'away' && spent < 10_000; spent += 100) await r.clock.advance(100);
  assert.equal(r.debug().mode, 'away', 'gone once it has landed');
});

test('the menu tip: once a version, 9 s after start, lost when a bubble or the card is up', async (t) => {
  t.after(restore);
  const TIP = '<div class="tx">右键或双击我，有好玩的：摸摸、扔球、去串门</div>';
  const answers = { system_info: { app_version: '1.0.9' } };
  const p = await boundPet({ answers });
  assert.equal(p.storage.get('mv-desktop-tips'), '1.0.9', 'stored at once');
  await p.clock.advance(8999);
  assert.equal(p.bubble(), null);
  await p.clock.advance(1);
  assert.equal(p.bubble()?.innerHTML, TIP);
  await p.clock.advance(8000);
  assert.equal(p.bubble(), null, 'gone after 8 s');

  const again = await boundPet({ answers, stored: { 'mv-desktop-tips': '1.0.9' } });
  await again.clock.advance(20_000);
  assert.equal(again.bubble(), null, 'shown once a version');

  const carded = await boundPet({ answers });
  carded.nativeEvent('tray', 'notices');
  await carded.clock.advance(9000);
  assert.equal(carded.bubble(), null, 'an open card keeps its buttons uncovered');
  assert.equal(carded.storage.get('mv-desktop-tips'), '1.0.9', 'and the tip is lost for this version');
});

// ---------------------------------------------------------------------------------------------
// No dead ends: what the user can always reach, whatever the service sends

/** A bound pet already out on an outing (as after a restart), with the note up. */
async function awayPet(options = {}) {
  const service = new FakeService({ origin: ORIGIN });
  service.visits.setTrip({ state: 'away', ends_at: EPOCH / 1000 + 3600, host_pet_name: '布丁' });
  const p = await boundPet({ service, answers: { system_info: { app_version: '1.0.9' }, update_check: null }, ...options });
  assert.equal(p.debug().mode, 'away');
  return p;
}
const isNote = (p) => /^🎒去布丁家了/.test(bubbleText(p) ?? '');

test('while away the note comes back after whatever bubble or card took its place', async (t) => {
  t.after(restore);
  const p = await awayPet();
  assert.ok(isNote(p));

  p.service.addNotice({ text: '出门时来的提醒' });
  await p.clock.advance(10_000);
  assert.match(bubbleText(p), /出门时来的提醒/, 'a fresh notice still shows');
  await p.clock.advance(8000);
  assert.ok(isNote(p), 'then the note, not the dot');

  p.nativeEvent('update-available', OFFER);
  await p.clock.advance(0);
  assert.equal(p.bubble().className, 'bubble sign');
  await p.clock.advance(SIGN_MS);
  assert.ok(isNote(p), 'the sign gives way instead of shrinking to its tag');

  const cases = [
    ['do-not-disturb from the tray', () => p.nativeEvent('tray', 'dnd-1h')],
    ['the notice card from the tray', () => p.nativeEvent('tray', 'notices')],
    ['a settings change', () => p.nativeEvent('desktop-settings-changed')],
  ];
  for (const [name, step] of cases) {
    step();
    await p.clock.advance(10_000);
    assert.ok(isNote(p), name);
  }
  assert.equal(p.elements.card.hidden, false, 'the card stays open beside the note');

  // Do-not-disturb slows the sync to once a minute; what it takes in waits in the badge.
  p.service.addNotice({ text: '勿扰时来的' });
  for (let spent = 0; isNote(p) && spent < 70_000; spent += 1000) await p.clock.advance(1000);
  assert.equal(p.bubble().innerHTML, '<div class="tx">🔔 2</div>');
  await p.clock.advance(8000);
  assert.ok(isNote(p), 'the held badge gives way too');

  p.elements.bubble.listeners.click({ target: p.elements.bubble });
  await p.clock.advance(0);
  assert.equal(p.service.requestsTo('trip/recall').length, 1, 'and the note still calls the pet home');
});

test('the update sign counts as up only while it is on screen', async (t) => {
  t.after(restore);
  const hiders = [
    ['do-not-disturb', (p) => p.nativeEvent('tray', 'dnd-1h')],
    ['a settings change', (p) => { p.nativeEvent('desktop-settings-changed'); p.nativeEvent('tray', 'dnd-1h'); }],
  ];
  for (const [name, hide] of hiders) {
    const p = await offerPet();
    p.nativeEvent('update-available', OFFER);
    await p.clock.advance(0);
    hide(p);
    await p.clock.advance(0);
    assert.equal(p.debug().mode, 'sleep', name);
    p.service.addNotice({ text: '睡着时来的' });
    await p.clock.advance(60_000);
    assert.equal(p.bubble()?.innerHTML, '<div class="tx">🔔 1</div>', `${name}: the held badge shows`);
    p.elements.bubble.listeners.click({ target: p.elements.bubble });
    await p.clock.advance(0);
    assert.doesNotMatch(p.elements.card.className, /update/, `${name}: a click on the badge opens the notices`);
  }

  const unbound = await startPet({ answers: { update_check: OFFER } });
  unbound.nativeEvent('update-available', OFFER);
  await unbound.clock.advance(0);
  assert.equal(unbound.elements.bubble.className, 'bubble sign');
  await unbound.clock.advance(1_200_000);
  assert.equal(unbound.elements.bubble.className, 'bubble bind-hint', 'the bind hint comes back over the tag');
  unbound.elements.bubble.listeners.click({ target: unbound.elements.bubble });
  await unbound.clock.advance(0);
  assert.deepEqual(unbound.named('open_window').map((c) => c.args), [{ label: 'bind' }], '"去绑定" opens the bind window');
  assert.equal(unbound.elements.card.hidden, true, 'not the update card');
});

test('a sheet that fails at start still leaves the tray, the hints and the minimum-version check', async (t) => {
  t.after(restore);
  // A sheet no other test loads: the page's image cache keeps every loaded one.
  FakeImage.failing.add(`${ORIGIN}/sprites/broken.png`);
  const p = await offerPet({ session: { min_version: '1.1.0' }, appearance: 'broken' });
  assert.equal(p.card()?.className, 'pcard update forced', 'too old: the forced card');
  p.service.addNotice({ text: '不该冒出来' });
  await p.clock.advance(10_000);
  assert.equal(p.bubble(), null, 'notices wait for the update');
  assert.ok(p.logs.some((l) => l.startsWith('session failed')), 'the failed load is still reported');
});

test('petting a sleeping pet brings its "z Z" back after the hearts', async (t) => {
  t.after(restore);
  const p = await boundPet({ stored: { 'mv-desktop-dnd-until': String(EPOCH + 3_600_000) } });
  assert.equal(p.elements.mark.textContent, 'z Z');
  p.contextMenu(CX, CY);
  chooseItem(p, 'pet');
  assert.equal(p.elements.mark.textContent, '♥ ♥');
  await p.clock.advance(1300);
  assert.deepEqual([p.elements.mark.className, p.elements.mark.textContent], ['mark sleep', 'z Z']);
  await strokeOver(p, 5);
  await p.clock.advance(1300);
  assert.equal(p.elements.mark.textContent, 'z Z', 'after a stroke too');
});

test('"全部已读" reads every open and held notice, in batches the service takes', async (t) => {
  t.after(restore);
  const p = await boundPet();
  for (let i = 0; i < 45; i += 1) p.service.addNotice({ id: `n${i}`, ids: [`s${i}`], text: `第 ${i} 条` });
  await p.clock.advance(10_000);
  assert.equal(p.tray().unread, 45);
  p.nativeEvent('tray', 'notices');
  p.elements.card.listeners.click({ target: inside({ 'data-act': 'read' }) });
  await p.clock.advance(0);
  const acked = bodyOf(p, 'notice/ack');
  assert.deepEqual(acked.map((b) => b.ids.length), [40, 5]);
  assert.deepEqual(new Set(acked.flatMap((b) => b.ids)), new Set(Array.from({ length: 45 }, (_, i) => `s${i}`)));
  assert.equal(p.tray().unread, 0);
  assert.equal(p.elements.card.hidden, true);
  await p.clock.advance(10_000);
  assert.equal(p.syncs().at(-1).open, '', 'nothing is left open');
});

test('the echo of a sent reply is cut on whole characters', async (t) => {
  t.after(restore);
  const cases = [
    ['an emoji across the cut is left out whole', `${'好'.repeat(29)}😀尾`, `${'好'.repeat(29)}…`],
    ['an emoji before the cut stays', `${'好'.repeat(28)}😀尾`, `${'好'.repeat(28)}😀…`],
    ['30 units are shown whole', `${'好'.repeat(28)}😀`, `${'好'.repeat(28)}😀`],
  ];
  for (const [name, typed, echo] of cases) {
    const p = await boundPet();
    p.service.addNotice({ category: 'chat', category_name: '聊天消息' });
    await p.clock.advance(10_000);
    p.elements.bubble.listeners.click({ target: p.elements.bubble });
    await p.clock.advance(0);
    const input = { value: typed, disabled: false, focus() {} };
    p.elements.card.querySelector = (selector) => (selector === '#reply-input' ? input : null);
    p.elements.card.listeners.click({ target: inside({ 'data-act': 'send' }) });
    await p.clock.advance(0);
    assert.match(p.elements.card.innerHTML, /已回复 ✓/, name);
    assert.ok(p.elements.card.innerHTML.includes(`“${echo}” · 刚刚`), `${name}: ${p.elements.card.innerHTML}`);
  }
});

test('cursors too long for a request start over with a full sync; open ids make room', async (t) => {
  t.after(restore);
  const p = await boundPet();
  const long = 'c'.repeat(1200);
  p.service.script('sync', { data: { changed: true, v: 'v9', cursor: long, acursor: 'a9', vcursor: 9, notices: [] } });
  await p.clock.advance(10_000);
  await p.clock.advance(10_000);
  const [, , third] = p.syncs();
  assert.ok(third, 'the sync after the long cursor went out');
  assert.deepEqual([third.v, third.cursor, third.acursor, third.vcursor], ['', '0', '0', '0'], 'full, from the start');
  p.service.script('sync', { data: { changed: true, v: long, notices: [] }, sticky: true });
  await p.clock.advance(30_000);
  assert.equal(p.syncs().length, 6, 'every sync still goes out');
  assert.equal(p.logs.filter((l) => l.startsWith('sync cursors too long')).length, 2, 'logged once for each time it began');
  p.service.clearScripts();

  const q = await boundPet();
  for (let i = 0; i < 40; i += 1) q.service.addNotice({ id: `n${i}`, ids: [`${'x'.repeat(60)}${i}`] });
  await q.clock.advance(10_000);
  await q.clock.advance(10_000);
  const sent = q.syncs().at(-1);
  assert.ok(sent, 'the sync with many long open ids went out');
  const open = sent.open.split(',');
  assert.ok(open.length > 0 && open.length < 40, `${open.length} of the 40 open ids fit`);
  assert.equal(open[0], `${'x'.repeat(60)}0`, 'the first ids are kept');
});

test('a flood of notices in one reply: the newest 1000 are taken and logged, none bubbles twice', async (t) => {
  t.after(restore);
  const p = await boundPet();
  const flood = Array.from({ length: 3000 }, (_, i) => ({
    id: `f${i}`, ids: [`f${i}`], count: 1, priority: 'normal', created_at: 1_700_000_000 + i, text: `第 ${i} 条`,
    category: 'order', category_name: '订单',
  }));
  p.service.script('sync', { data: { changed: true, v: 'v9', notices: flood }, sticky: true });
  await p.clock.advance(10_000);
  assert.equal(p.tray().unread, 1000);
  assert.match(bubbleText(p), /有 1000 条新提醒/);
  assert.ok(p.logs.includes('notices capped: 3000 sent, the newest 1000 taken'));
  p.nativeEvent('tray', 'notices');
  assert.match(p.elements.card.innerHTML, /第 2999 条/, 'the newest are kept');
  p.elements.card.listeners.click({ target: inside({ 'data-act': 'close' }) });
  await p.clock.advance(8000);
  await p.clock.advance(10_000);
  assert.equal(p.bubble(), null, 'sent again: nothing new to bubble');
  assert.equal(p.tray().unread, 1000);
});

test('service values that are no text never stop a card, the menu or the tray', async (t) => {
  t.after(restore);
  const odd = { toString: 1 };
  const service = new FakeService({ origin: ORIGIN });
  service.setPet({ patch: { name: odd, level: odd, status_text: odd, state: { satiety: odd, mood: 5 } } });
  service.visits.configure({ remaining: 'x', minutes: {} });
  const p = await boundPet({ service });
  assert.equal(p.tray().name, '', 'the tray gets an empty name');
  p.contextMenu(CX, CY);
  assert.deepEqual(menuItems(p), ['pet', 'feed', 'ball', 'settings', 'trip', 'quiet'], 'the menu opens');
  chooseItem(p, 'trip');
  await p.clock.advance(0);
  assert.match(p.elements.card.innerHTML, /今天还能去  次 · 每次  分钟/);
  assert.doesNotMatch(p.elements.card.innerHTML, /NaN|undefined|\[object/);
  p.nativeEvent('tray', 'notices');
  assert.match(p.elements.card.innerHTML, /<b> · Lv <\/b>/, 'the status card opens');
  assert.match(p.elements.card.innerHTML, /饱食 \u3000心情 5/);

  service.addNotice({ text: odd, category: 'order extra', category_name: odd, created_at: 1e308 });
  await p.clock.advance(10_000);
  assert.match(p.bubble().innerHTML, /^<div class="ic">/, 'a category with a space adds no class');
  p.elements.bubble.listeners.click({ target: p.elements.bubble });
  assert.doesNotMatch(p.elements.card.innerHTML, /NaN|cat-order extra/);
  assert.match(p.elements.card.innerHTML, /<small> · <\/small>/, 'no time for a time past any date');
});
