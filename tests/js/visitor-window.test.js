// The visitor window's script driven in node: its own page markup, a fake clock for timers and
// animation frames, a fake shell answering the window commands and the fake service answering
// the service calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeDocument, FakeElement } from '../e2e/fake-service/fake-page.js';
import { FakeShell } from '../e2e/fake-service/fake-shell.js';
import { FakeService } from '../e2e/fake-service/service.js';
import { makeClock } from './fake-clock.js';

const EPOCH = 1_700_000_000_000;
const PAGE = new URL('../../dist/visitor.html', import.meta.url);
const AREA = { x: 0, y: 0, width: 1440, height: 860, scale: 1, monitor: 'A' };
// Medium size in the 300 x 300 window: box 128 x 112, its top at 184.
const BOX = { w: 128, h: 112, y: 184 };
const ACTIONS = { idle: [0, 1, 2, 3], walk: [5, 6, 7, 8, 9, 10], happy: [11, 12, 13] };

let instance = 0;

class FakeImage {
  set src(url) {
    this.url = url;
    this.width = 1536;
    this.height = 56;
    const done = () => (url.includes('broken') ? this.onerror() : this.onload());
    // A "slow" picture arrives one second later on the test's clock.
    if (url.includes('slow')) setTimeout(done, 1000);
    else queueMicrotask(done);
  }
}

function countingContext() {
  const counts = { clearRect: 0, drawImage: 0 };
  const noop = () => {};
  return {
    counts,
    save: noop, restore: noop, translate: noop, rotate: noop, scale: noop, setTransform: noop,
    clearRect() { counts.clearRect += 1; },
    drawImage() { counts.drawImage += 1; },
  };
}

const sheetPet = (id, name, url = `pet-${id}.png`) => ({
  pet_id: id, name, sprite: { url, manifest: { actions: ACTIONS, anchors: [] } }, equipped: {},
});
const visit = (uid, extra = {}) => ({
  key: `k${uid}`, kind: 'page', at: EPOCH / 1000, target_pet_name: '团子',
  visitor: { user_id: uid, nickname: `访客${uid}`, avatar: `https://img.mivora.example/a${uid}.png` }, ...extra,
});
const arrival = (visitors, extra = {}) => ({ visitors, area: AREA, size: 'medium', petX: 1200, ...extra });

/** Starts a fresh copy of the script; returns the handles a test drives it by. */
async function startVisitor({ commands = {} } = {}) {
  const clock = makeClock();
  const doc = FakeDocument.fromFile(PAGE);
  const ctx = countingContext();
  const stage = doc.getElementById('stage');
  // A new canvas is 300 x 150 pixels, whatever its box.
  Object.assign(stage, { clientWidth: 300, clientHeight: 300, width: 300, height: 150, getContext: () => ctx });
  const service = new FakeService();
  const shell = new FakeShell({ service, commands }).install();
  shell.token = service.setToken().token;
  Object.assign(globalThis, {
    window: globalThis,
    innerWidth: 300,
    innerHeight: 300,
    devicePixelRatio: 1,
    document: doc,
    Image: FakeImage,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clear,
    requestAnimationFrame: clock.raf,
  });
  Object.defineProperty(globalThis, 'performance', { value: { now: clock.now }, configurable: true, writable: true });
  Date.now = () => EPOCH + clock.now();
  instance += 1;
  await import(`../../dist/js/visitor-window.js?instance=${instance}`);
  await clock.advance(16);
  const page = {
    clock, doc, ctx, shell, service,
    debug: () => globalThis.__visitorDebug(),
    tags: doc.getElementById('tags'),
    card: doc.getElementById('vcard'),
    stage,
    calls: (cmd) => shell.callsOf(cmd),
    async arrive(payload) {
      shell.deliver('visitor-arrive', payload);
      await clock.advance(0);
    },
    /** Advances until the phase is `phase`, frame by frame; fails after `limit` ms. */
    async until(phase, limit = 20000) {
      for (let spent = 0; page.debug().phase !== phase; spent += 16) {
        if (spent > limit) assert.fail(`still ${page.debug().phase} instead of ${phase}`);
        await clock.advance(16);
      }
    },
    /** Advances until the window has been hidden once more (the next arrival may begin at once). */
    async untilHidden(limit = 90000) {
      const hides = () => shell.callsOf('visitor_show').filter((a) => !a.visible).length;
      const before = hides();
      for (let spent = 0; hides() === before; spent += 16) {
        if (spent > limit) assert.fail(`not hidden, still ${page.debug().phase}`);
        await clock.advance(16);
      }
    },
    lastRects: () => shell.callsOf('visitor_hit_rects').at(-1)?.rects ?? [],
  };
  return page;
}

const realDateNow = Date.now;
const realTimers = { setTimeout, clearTimeout };
const realPerformance = globalThis.performance;
const realRect = FakeElement.prototype.getBoundingClientRect;

function restore() {
  Date.now = realDateNow;
  Object.assign(globalThis, realTimers);
  Object.defineProperty(globalThis, 'performance', { value: realPerformance, configurable: true, writable: true });
  FakeElement.prototype.getBoundingClientRect = realRect;
  FakeShell.uninstall();
}

test('one guest walks in from the pet\'s side, greets, stays, walks out and the window hides', async (t) => {
  t.after(restore);
  const page = await startVisitor();
  assert.deepEqual(page.calls('visitor_hit_rects'), [], 'nothing clickable at start, as the window starts');
  assert.deepEqual([page.stage.width, page.stage.height], [300, 300], 'the canvas covers the whole window');
  await page.arrive(arrival([visit(1, { pet: sheetPet(11, '豆豆') })], { petX: 1000 }));

  assert.deepEqual(page.calls('visitor_move')[0], { x: 1444, y: 560 }, 'starts wholly off the right of the work area');
  assert.deepEqual(page.calls('visitor_show'), [{ visible: true }]);
  assert.equal(page.debug().dir, -1, 'walks left, facing the pet');

  const framesBefore = page.clock.now();
  await page.until('stay');
  const walkMs = page.clock.now() - framesBefore;
  const moves = page.calls('visitor_move').slice(1);
  assert.deepEqual(moves.at(-1), { x: 1070, y: 560 }, 'stops beside the pet, half a body right of its centre');
  assert.ok(moves.length <= walkMs / 33 + 2, `${moves.length} moves in ${walkMs} ms: at most one per 33 ms`);
  assert.deepEqual(page.shell.emittedOf('visitor-greet'), [{ x: 1000 + 0.55 * 128 + 150 }]);
  assert.match(page.tags.innerHTML, /<b>豆豆<\/b>来看你的主页啦 · 访客1/);
  assert.deepEqual(page.lastRects()[0], { x: 86, y: BOX.y, w: BOX.w, h: BOX.h }, 'the guest takes clicks');

  // Staying: the picture changes every 170 ms, not every frame; the hit rectangles not at all.
  await page.clock.advance(2000);
  const paints = page.ctx.counts.clearRect;
  const sends = page.calls('visitor_hit_rects').length;
  await page.clock.advance(1700);
  const painted = page.ctx.counts.clearRect - paints;
  assert.ok(painted >= 9 && painted <= 11, `painted ${painted} times in 1.7 s`);
  assert.equal(page.calls('visitor_hit_rects').length, sends, 'unchanged rectangles are not sent again');

  await page.until('out', 60000);
  assert.equal(page.tags.innerHTML, '', 'no tags while walking out');
  assert.equal(page.debug().dir, 1);
  await page.until('off');
  assert.deepEqual(page.calls('visitor_show').at(-1), { visible: false });
  assert.deepEqual(page.lastRects(), []);
  await page.clock.advance(100);
  assert.equal(page.clock.pending(), 0, 'no animation frames while nothing is shown');
  assert.deepEqual(page.shell.emittedOf('visitor-leave'), [null], 'the pet is told that its guests have left');
});

test('five visitors: two, two, then one centred, all from the same side', async (t) => {
  t.after(restore);
  const page = await startVisitor();
  const five = [1, 2, 3, 4, 5].map((uid) => visit(uid, { pet: sheetPet(uid, `宠${uid}`) }));
  await page.arrive(arrival(five, { petX: 400 }));
  const walks = [];
  for (let round = 0; round < 3; round += 1) {
    await page.until('stay', 30000);
    walks.push({ start: page.calls('visitor_move').at(-1), boxes: page.lastRects().filter((r) => r.h === BOX.h).map((r) => r.x) });
    assert.equal(page.debug().dir, 1, 'from the left');
    await page.untilHidden();
  }
  assert.deepEqual(walks.map((w) => w.boxes), [[18, 154], [18, 154], [86]]);
  assert.ok(walks.every((w) => w.start.x === 30), 'each stops beside the pet, on its left');
  assert.equal(page.debug().queued, 0);
  await page.clock.advance(16);
  assert.equal(page.shell.emittedOf('visitor-leave').length, 1, 'told once, when the last of them has left');
});

test('the stay follows stay_until, clamped to 20 s .. 10 min; 60 s without it', async (t) => {
  t.after(restore);
  const cases = [
    ['5 minutes ahead', 300, 300000],
    ['30 minutes ahead', 1800, 600000],
    ['10 seconds ahead', 10, 20000],
    ['already past', -60, 20000],
    ['none', null, 60000],
    ['not a number', 'soon', 60000],
  ];
  for (const [name, ahead, stay] of cases) {
    const page = await startVisitor();
    const extra = ahead === null ? {} : { stay_until: typeof ahead === 'number' ? EPOCH / 1000 + ahead : ahead };
    await page.arrive(arrival([visit(1, { kind: 'trip', pet: sheetPet(1, '客'), ...extra })]));
    await page.until('stay');
    // The stay is reckoned when the arrival begins, one frame after the start.
    const left = page.debug().stayUntil - Date.now();
    assert.ok(left <= stay && left >= stay - 16, `${name}: ${left}`);
    restore();
  }
});

test('which side: the middle counts as right; near an edge from the side with room, clear of the pet', async (t) => {
  t.after(restore);
  // Without the pet window's span, half a body's room either side of the pet's centre.
  const cases = [
    ['pet exactly in the middle', { petX: 720 }, -1, 1444, 790],
    ['pet left of the middle', { petX: 700 }, 1, -304, 330],
    ['pet near the left edge: from the right', { petX: 200 }, -1, 1444, 270],
    ['pet near the right edge: from the left', { petX: 1400 }, 1, -304, 1030],
    ['the pet window\'s span given', { petX: 1310, petLeft: 1180, petRight: 1440 }, 1, -304, 880],
  ];
  for (const [name, where, dir, start, stop] of cases) {
    const page = await startVisitor();
    await page.arrive(arrival([visit(1, { pet: sheetPet(1, '客') })], where));
    assert.equal(page.calls('visitor_move')[0].x, start, name);
    assert.equal(page.debug().dir, dir, name);
    await page.until('stay');
    assert.equal(page.calls('visitor_move').at(-1).x, stop, name);
    restore();
  }
});

test('a visitor without a drawable pet is an avatar bubble; service texts stay text', async (t) => {
  t.after(restore);
  const page = await startVisitor();
  const evil = '<img src=x onerror=alert(1)>';
  await page.arrive(arrival([
    visit(7, { kind: 'home', visitor: { user_id: 7, nickname: evil, avatar: 'x" onerror="alert(1)' } }),
    visit(8, { pet: sheetPet(8, '坏图', 'broken.png') }),
  ]));
  const tags = page.tags.querySelectorAll('.vtag.avatar');
  assert.equal(tags.length, 2, 'both show as bubbles while walking in');
  assert.ok(!page.tags.innerHTML.includes('<img src=x'), 'no markup from a nickname');
  assert.ok(page.tags.innerHTML.includes('src="x&quot; onerror=&quot;alert(1)"'), 'the avatar URL stays inside its attribute');
  assert.match(page.tags.innerHTML, /来你的小窝看了看/);
  assert.match(page.tags.innerHTML, /看了团子的主页/);
  await page.until('stay');
  assert.equal(page.tags.querySelectorAll('.vtag.avatar').length, 2, 'bubbles stay during the visit');
  assert.equal(page.lastRects().filter((r) => r.h === BOX.h).length, 0, 'no hit boxes for bubbles');
  assert.equal(page.ctx.counts.drawImage, 0, 'nothing drawn');

  page.tags.querySelectorAll('.vtag')[0].querySelector('b').click();
  assert.equal(page.card.hidden, false);
  assert.deepEqual(page.card.querySelectorAll('[data-a]').map((e) => e.getAttribute('data-a')), ['close', 'revisit']);
  assert.ok(!page.card.innerHTML.includes('<img src=x'));
});

test('arrivals wait while one is prepared; a revocation meanwhile lets nobody in', async (t) => {
  t.after(restore);
  const page = await startVisitor();
  await page.arrive(arrival([visit(1, { pet: sheetPet(1, '慢', `slow-${instance}-a.png`) })]));
  await page.arrive(arrival([visit(2, { pet: sheetPet(2, '二') })]));
  assert.equal(page.debug().queued, 1, 'the second waits while the first loads');
  await page.until('stay');
  assert.equal(page.debug().queued, 1, 'and while the first stays');
  await page.untilHidden();
  await page.until('stay', 30000);
  assert.match(page.tags.innerHTML, /<b>二<\/b>/, 'then the second walks in');

  const revoked = await startVisitor();
  await revoked.arrive(arrival([visit(3, { pet: sheetPet(3, '慢', `slow-${instance}-b.png`) })]));
  await revoked.arrive(arrival([visit(4)]));
  revoked.shell.deliver('desktop-session-revoked', { reason: 'token_invalid' });
  await revoked.clock.advance(3000);
  assert.deepEqual(revoked.calls('visitor_show'), [{ visible: false }], 'never shown');
  assert.equal(revoked.calls('visitor_move').length, 0);
  assert.deepEqual(revoked.debug(), { ...revoked.debug(), phase: 'off', queued: 0, guests: 0 });
});

test('a revocation during the stay hides the window at once and drops the queue', async (t) => {
  t.after(restore);
  const page = await startVisitor();
  await page.arrive(arrival([visit(1, { pet: sheetPet(1, '一') })]));
  await page.arrive(arrival([visit(2)]));
  await page.until('stay');
  page.shell.deliver('desktop-session-revoked', {});
  await page.clock.advance(16);
  assert.deepEqual(page.calls('visitor_show').at(-1), { visible: false });
  assert.deepEqual(page.debug(), { ...page.debug(), phase: 'off', queued: 0, guests: 0 });
  assert.equal(page.tags.innerHTML, '');
  assert.deepEqual(page.lastRects(), []);
  assert.deepEqual(page.shell.emittedOf('visitor-leave'), [null], 'the pet may walk again');
  await page.clock.advance(70000);
  assert.equal(page.calls('visitor_show').filter((a) => a.visible).length, 1, 'nobody else walks in');
});

test('window command failures: a failed show ends the arrival, a failed hide still takes the next', async (t) => {
  t.after(restore);
  let showFails = true;
  const page = await startVisitor({
    commands: {
      visitor_show: ({ visible }) => {
        if (visible && showFails) throw 'show refused';
        if (!visible) throw 'hide refused';
        return null;
      },
    },
  });
  await page.arrive(arrival([visit(1, { pet: sheetPet(1, '一') })]));
  assert.equal(page.debug().phase, 'off', 'the arrival ended');
  showFails = false;
  await page.arrive(arrival([visit(2, { pet: sheetPet(2, '二') })]));
  await page.arrive(arrival([visit(3, { pet: sheetPet(3, '三') })]));
  await page.until('stay');
  await page.untilHidden();
  await page.until('stay', 30000);
  assert.match(page.tags.innerHTML, /<b>三<\/b>/, 'the next arrival walked in after a failed hide');
});

test('the guest card: actions, messages, phrases and holding the guests', async (t) => {
  t.after(restore);
  const page = await startVisitor();
  const guest = visit(42, {
    kind: 'trip', trip_id: 'T9', stay_until: EPOCH / 1000 + 25, phrases: ['欢迎常来', '<b>再见</b>'], pet: sheetPet(5, '球球'),
  });
  await page.arrive(arrival([guest]));
  await page.until('stay');
  const clickStage = (x, y) => {
    for (const { type, listener } of page.stage.listeners) if (type === 'click') listener({ clientX: x, clientY: y, target: page.stage });
  };
  clickStage(20, 250);
  assert.equal(page.card.hidden, true, 'a click beside the guest opens nothing');
  clickStage(150, 250);
  assert.equal(page.card.hidden, false);
  assert.match(page.card.innerHTML, /<b>球球 · 访客42<\/b>/);
  assert.match(page.card.innerHTML, /来串门，待到 \d\d:\d\d<small>摸摸它、送朵小红花，它回家会告诉主人<\/small>/);
  assert.ok(page.card.innerHTML.includes('&lt;b&gt;再见&lt;/b&gt;'));
  assert.deepEqual(page.card.querySelectorAll('[data-a]').map((e) => e.getAttribute('data-a')), ['close', 'pat', 'flower', 'revisit']);

  const cardAction = async (selector) => {
    page.card.querySelector(selector).click();
    await page.clock.advance(0);
    const said = page.card.textContent;
    await page.clock.advance(1600);
    assert.equal(page.card.hidden, true, `${selector}: the message goes after 1.6 s`);
    clickStage(150, 250);
    return said;
  };
  assert.equal(await cardAction('[data-a="pat"]'), 'TA 很开心～');
  page.service.script('visitorAct', { data: { already: false, gain: 0 } });
  assert.equal(await cardAction('[data-a="pat"]'), '今天已经摸过啦');
  assert.equal(await cardAction('[data-a="flower"]'), '送出一朵小红花 🌸');
  page.service.script('visitorAct', { data: { already: true } });
  assert.equal(await cardAction('[data-a="flower"]'), '今天已经送过啦');
  assert.deepEqual(page.service.requestsTo('visitorAct').map((r) => JSON.parse(r.body)).at(0), { visitor_pet_id: 5, kind: 'pat' });
  page.service.script('visitorAct', { code: 0, msg: '操作太频繁' });
  assert.equal(await cardAction('[data-a="flower"]'), '操作太频繁');
  assert.equal(await cardAction('[data-a="revisit"]'), '已发到你的手机 ✓');
  assert.deepEqual(JSON.parse(page.service.requestsTo('notice/openOnPhone')[0].body), { id: 'u42' });

  page.service.script('trip/message', { data: { message: '欢迎常来' } });
  assert.equal(await cardAction('[data-p="0"]'), '已留言：“欢迎常来”');
  assert.deepEqual(JSON.parse(page.service.requestsTo('trip/message')[0].body), { trip_id: 'T9', phrase: 0 });
  assert.equal(page.card.querySelector('.quick'), null, 'no phrases the second time');

  // The stay (25 s) has run out while the card was read: the open card holds the guest.
  await page.clock.advance(30000);
  assert.equal(page.debug().phase, 'stay', 'an open card holds the guest');
  page.card.querySelector('[data-a="close"]').click();
  assert.equal(page.card.hidden, true);
  assert.deepEqual(page.lastRects(), [{ x: 86, y: BOX.y, w: BOX.w, h: BOX.h }], 'the closed card takes no clicks at once');
  await page.clock.advance(170);
  assert.equal(page.debug().phase, 'out', 'the guest leaves at the next sprite frame');
});

test('a card opened 2 s before the end holds the guests 15 s more', async (t) => {
  t.after(restore);
  const page = await startVisitor();
  await page.arrive(arrival([visit(1, { pet: sheetPet(1, '一') })]));
  await page.until('stay');
  await page.clock.advance(58000);
  page.tags.querySelector('.vtag').click();
  page.card.querySelector('[data-a="close"]').click();
  await page.clock.advance(14000);
  assert.equal(page.debug().phase, 'stay');
  await page.clock.advance(1100);
  assert.equal(page.debug().phase, 'out');
});

test('tags near the window\'s edge are moved 2 px inside it', async (t) => {
  t.after(restore);
  // A tag 180 px wide, centred on its left coordinate.
  FakeElement.prototype.getBoundingClientRect = function rect() {
    const left = this.style.left === undefined ? 0 : parseFloat(this.style.left) - 90;
    return { left, top: 0, width: 180, height: 20, right: left + 180, bottom: 20 };
  };
  const page = await startVisitor();
  const two = [1, 2].map((uid) => visit(uid, { pet: sheetPet(uid, `宠${uid}`) }));
  await page.arrive(arrival(two, { size: 'large' }));
  await page.until('stay');
  // Large: box 160 px; guest 0 at -14 (centre 66), guest 1 at 154 (centre 234).
  assert.deepEqual(page.tags.querySelectorAll('.vtag').map((e) => e.style.left), ['92px', '208px']);
});
