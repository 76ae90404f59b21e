import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DROP_SNAP, perchFor, dropTarget, placedCheck, perchMoved,
  strokeNew, strokeFeed, todayKey, dailyCount, dailyBump, needHint, actText, visitorOnce,
  guestStop,
} from '../../dist/js/interact.js';

// The medium size: a 128 x 112 box. One 1440 x 860 monitor, a second one to its right.
const BOX = { w: 128, h: 112 };
const AREA = { x: 0, y: 0, width: 1440, height: 860, scale: 1, monitor: 'A' };
const RIGHT_AREA = { x: 1440, y: 0, width: 1920, height: 1050, scale: 1, monitor: 'B' };

const win = (id, x, y, width, height, extra = {}) => ({ id, x, y, width, height, video: false, fullscreen: false, ...extra });

test('perchFor: which front window the pet may climb onto', () => {
  const cases = [
    ['no front window', null, AREA, 'floor'],
    ['full screen', win(1, 100, 300, 600, 400, { fullscreen: true }), AREA, 'floor'],
    ['middle on another monitor', win(1, 1400, 300, 200, 400), AREA, 'floor'],
    ['top 127 px below the area top', win(1, 100, 127, 600, 400), AREA, 'floor'],
    ['top 128 px below the area top', win(1, 100, 128, 600, 400), AREA, 'window'],
    ['top 41 px above the bottom', win(1, 100, 819, 600, 400), AREA, 'window'],
    ['top 39 px above the bottom', win(1, 100, 821, 600, 400), AREA, 'floor'],
    ['167 px wide', win(1, 100, 300, 167, 400), AREA, 'floor'],
    ['168 px wide', win(1, 100, 300, 168, 400), AREA, 'window'],
    ['147 px of it on this monitor', win(1, -100, 300, 247, 400), AREA, 'floor'],
    ['148 px of it on this monitor', win(1, -100, 300, 248, 400), AREA, 'window'],
    ['on the right monitor, judged there', win(1, 1600, 200, 600, 400), RIGHT_AREA, 'window'],
  ];
  for (const [name, front, area, kind] of cases) {
    assert.equal(perchFor(front, area, BOX).kind, kind, name);
  }
});

test('perchFor: a window perch is clipped to the work area and carries the video flag', () => {
  assert.deepEqual(perchFor(win(7, -50, 300, 600, 400, { video: true }), AREA, BOX),
    { kind: 'window', id: 7, top: 300, left: 0, right: 550, video: true });
  assert.deepEqual(perchFor(win(8, 1000, 200, 800, 400), AREA, BOX),
    { kind: 'window', id: 8, top: 200, left: 1000, right: 1440, video: false });
});

test('dropTarget: how near the feet must be to a top edge', () => {
  const w = win(3, 200, 400, 600, 300);
  const cases = [
    ['40 px above the top', 500, 400 - DROP_SNAP, 3],
    ['41 px above the top', 500, 359, null],
    ['on the edge', 500, 400, 3],
    ['40 px below the top', 500, 440, 3],
    ['41 px below the top: inside the body', 500, 441, null],
    ['left of the window', 199, 400, null],
    ['on its left edge', 200, 400, 3],
    ['on its right edge', 800, 400, 3],
  ];
  for (const [name, feetX, feetY, id] of cases) {
    const got = dropTarget([w], feetX, feetY, AREA, BOX);
    assert.equal(got ? got.id : null, id, name);
  }
  assert.deepEqual(dropTarget([w], 500, 380, AREA, BOX),
    { kind: 'window', id: 3, top: 400, left: 200, right: 800, video: false, placed: true });
});

test('dropTarget: windows in front cover the ones behind', () => {
  const back = win(1, 100, 400, 900, 400);
  const coveringFront = win(2, 300, 200, 400, 500); // its body holds the feet at back's top edge
  const asideFront = win(3, 1100, 100, 300, 300); // elsewhere on the screen
  assert.equal(dropTarget([coveringFront, back], 500, 400, AREA, BOX), null);
  assert.equal(dropTarget([asideFront, back], 500, 400, AREA, BOX).id, 1);
  // The feet near the front window's own top take that one, not the one behind.
  assert.equal(dropTarget([coveringFront, back], 500, 210, AREA, BOX).id, 2);
});

test('dropTarget: windows that cannot hold the pet take no drop', () => {
  const cases = [
    ['full screen', win(1, 0, 0, 1440, 860, { fullscreen: true }), 700, 0, null],
    ['no room above for the pet', win(1, 200, 111, 600, 300), 500, 111, null],
    ['just enough room above', win(1, 200, 112, 600, 300), 500, 112, 1],
    ['under 148 px on this monitor', win(1, 1293, 300, 600, 300), 1300, 300, null],
  ];
  for (const [name, w, feetX, feetY, id] of cases) {
    const got = dropTarget([w], feetX, feetY, AREA, BOX);
    assert.equal(got ? got.id : null, id, name);
  }
  assert.equal(dropTarget([], 500, 400, AREA, BOX), null, 'no windows');
});

test('placedCheck: gone, covered at the feet, or still standing', () => {
  const perch = { kind: 'window', id: 5, top: 400, left: 200, right: 800, video: false, placed: true };
  const base = win(5, 200, 400, 600, 300);
  const cases = [
    ['standing on the floor', [base], { kind: 'floor' }, 500, 'gone'],
    ['window closed or minimised', [win(9, 0, 0, 300, 300)], perch, 500, 'gone'],
    ['window went full screen', [win(5, 0, 0, 1440, 860, { fullscreen: true })], perch, 500, 'gone'],
    ['a window in front covers the lip at the feet', [win(6, 450, 380, 200, 300), base], perch, 500, 'covered'],
    ['covering window edges count', [win(6, 500, 402, 200, 300), base], perch, 500, 'covered'],
    ['a window in front beside the feet', [win(6, 600, 380, 200, 300), base], perch, 500, 'ok'],
    ['a window in front above the lip', [win(6, 450, 100, 200, 301), base], perch, 500, 'ok'],
    ['a window behind does not cover', [base, win(6, 450, 380, 200, 300)], perch, 500, 'ok'],
  ];
  for (const [name, list, p, feetX, state] of cases) {
    assert.equal(placedCheck(list, p, feetX, AREA).state, state, name);
  }
});

test('placedCheck: an ok perch follows the window and keeps its flags', () => {
  const perch = { kind: 'window', id: 5, top: 400, left: 200, right: 800, video: true, placed: true };
  const r = placedCheck([win(5, 1000, 380, 700, 300)], perch, 1100, AREA);
  assert.deepEqual(r, { state: 'ok', next: { kind: 'window', id: 5, top: 380, left: 1000, right: 1440, video: true, placed: true } });
  assert.equal(perch.top, 400, 'the old perch is not changed in place');
});

test('perchMoved: distance of the same window, Infinity otherwise', () => {
  const a = { kind: 'window', id: 1, top: 300, left: 100, right: 700 };
  const cases = [
    ['unchanged but for the right edge', { ...a, right: 900 }, 0],
    ['30 px to the right', { ...a, left: 130 }, 30],
    ['left and top add up', { ...a, left: 70, top: 329 }, 59],
    ['another window', { ...a, id: 2 }, Infinity],
    ['the floor', { kind: 'floor' }, Infinity],
  ];
  for (const [name, b, want] of cases) assert.equal(perchMoved(a, b), want, name);
});

// Feeds x positions `step` ms apart; returns how many strokes were seen.
function strokes(xs, step = 100, s = strokeNew()) {
  let count = 0;
  xs.forEach((x, i) => { if (strokeFeed(s, x, i * step)) count += 1; });
  return count;
}
// Legs of `leg` px back and forth: `n` reversals after the first leg.
const zigzag = (n, leg) => Array.from({ length: n + 2 }, (_, i) => (i % 2 === 0 ? 0 : leg));

test('strokeFeed: four reversals of 6 px legs within 1.6 s make one stroke', () => {
  const cases = [
    ['three reversals', zigzag(3, 10), 100, 0],
    ['four reversals', zigzag(4, 10), 100, 1],
    ['four reversals of 6 px legs', zigzag(4, 6), 100, 1],
    ['four reversals of 5 px legs', zigzag(4, 5), 100, 0],
    ['one leg of 5 px among four reversals', [0, 10, 0, 5, -5, 5], 100, 0],
    ['four reversals spread over 2.4 s', zigzag(4, 10), 600, 0],
    ['eight reversals: two strokes', zigzag(8, 10), 100, 2],
    ['standing still counts nothing', [5, 5, 5, 5, 5, 5, 5], 100, 0],
  ];
  for (const [name, xs, step, want] of cases) assert.equal(strokes(xs, step), want, name);
  const s = strokeNew();
  assert.ok(Number.isNaN(s.lastX));
  assert.equal(strokeFeed(s, 40, 0), false, 'the first position only sets the start');
});

test('daily counters start again each local day and read bad values as 0', () => {
  const today = todayKey(new Date(2026, 0, 5, 23, 59).getTime());
  assert.equal(today, '2026-01-05');
  assert.equal(todayKey(new Date(2026, 11, 31, 0, 0).getTime()), '2026-12-31');
  const cases = [
    [null, 0, '2026-01-05|1'],
    ['2026-01-05|2', 2, '2026-01-05|3'],
    ['2026-01-04|2', 0, '2026-01-05|1'],
    ['2026-01-05|x', 0, '2026-01-05|1'],
    ['2026-01-05|-3', 0, '2026-01-05|1'],
    ['2026-01-05', 0, '2026-01-05|1'],
    ['', 0, '2026-01-05|1'],
  ];
  for (const [raw, count, bumped] of cases) {
    assert.equal(dailyCount(raw, today), count, `count of ${raw}`);
    assert.equal(dailyBump(raw, today), bumped, `bump of ${raw}`);
  }
});

test('needHint: the service\'s needs first, loneliness only after a stored interaction', () => {
  const now = 1_700_000_000_000;
  const H = 3600000;
  const cases = [
    ['hungry before sleepy', ['困了', '饿了'], 0, 'hungry', 'feed'],
    ['sleepy has no action', ['困了'], 0, 'sleepy', ''],
    ['bored', ['闷闷不乐'], now, 'bored', 'play'],
    ['lonely after more than 3 h', [], now - 3 * H - 1, 'lonely', 'pet'],
    ['exactly 3 h is not lonely', [], now - 3 * H, null],
    ['never touched is never lonely', [], 0, null],
    ['needs not a list', '饿了', 0, null],
    ['unknown need', ['开心'], now, null],
  ];
  for (const [name, needs, last, key, action] of cases) {
    const hint = needHint(needs, last, now);
    assert.equal(hint ? hint.key : null, key, name);
    if (key) assert.equal(hint.action, action, name);
  }
  assert.deepEqual(needHint(['饿了'], 0, now), { key: 'hungry', title: '肚子有点饿了', sub: '喂一口？还是等你回 App 喂', action: 'feed' });
});

test('actText: note, then effect, then action; inherited names are no effects', () => {
  const cases = [
    ['pet', 'pet', '', '好舒服～'],
    ['pet', 'pet_capped', '', '今天摸够啦，让它歇会儿'],
    ['pet', 'pet_capped', '明天再来', '明天再来'],
    ['feed', 'eat', '', '吃饱一点啦'],
    ['feed', 'full', '', '吃不下啦'],
    ['feed', 'recall', '', '它回家吃饭啦'],
    ['wake', 'woken', '', '被你叫醒了'],
    ['wake', 'turn_over', '', '翻个身接着睡'],
    ['play', 'refused', '', '它现在不想要'],
    ['feed', 'mystery', '', '喂好啦'],
    ['play', '', '', '玩得好开心'],
    ['pet', 'constructor', '', '好舒服～'],
    ['toString', '__proto__', '', '好舒服～'],
  ];
  for (const [action, effect, note, text] of cases) assert.equal(actText(action, effect, note), text, `${action}/${effect}`);
});

test('visitorOnce: each user once a day, at most 200 ids kept', () => {
  const today = '2026-01-05';
  const cases = [
    ['nothing stored', null, 7, '2026-01-05|7'],
    ['another user today', '2026-01-05|3,4', 7, '2026-01-05|3,4,7'],
    ['the same user today', '2026-01-05|3,7,4', 7, null],
    ['numbers and texts are one id', '2026-01-05|7', '7', null],
    ['yesterday\'s ids dropped', '2026-01-04|7,8', 7, '2026-01-05|7'],
    ['empty parts dropped', '2026-01-05|,3,,', 9, '2026-01-05|3,9'],
    ['a prefix is not the same id', '2026-01-05|17', 7, '2026-01-05|17,7'],
  ];
  for (const [name, raw, uid, want] of cases) assert.equal(visitorOnce(raw, today, uid), want, name);
  const full = `${today}|${Array.from({ length: 200 }, (_, i) => i).join(',')}`;
  const next = visitorOnce(full, today, 999);
  const ids = next.split('|')[1].split(',');
  assert.equal(ids.length, 200);
  assert.equal(ids[0], '1', 'the oldest id leaves');
  assert.equal(ids[199], '999');
});

test('guestStop: guests stand on the outer side of the pet, or on the side that has room', () => {
  // The guests' window is 300 px wide; the pet window's span is 260 px.
  const pet = (left) => ({ left, right: left + 260 });
  const LEFT_AREA = { x: -1280, y: 0, width: 1280, height: 800 };
  const cases = [
    ['right half with room on its right', AREA, pet(700), { fromRight: true, x: 960 }],
    ['left half with room on its left', AREA, pet(400), { fromRight: false, x: 100 }],
    ['the middle counts as right', AREA, pet(590), { fromRight: true, x: 850 }],
    ['right end: no room on its right, they come from the left', AREA, pet(1180), { fromRight: false, x: 880 }],
    ['left end: no room on its left, they come from the right', AREA, pet(0), { fromRight: true, x: 260 }],
    ['pet window partly past the right edge', AREA, pet(1246), { fromRight: false, x: 946 }],
    ['pet window partly past the left edge', AREA, pet(-66), { fromRight: true, x: 194 }],
    ['right end of a monitor at negative x', LEFT_AREA, pet(-260), { fromRight: false, x: -560 }],
    ['left end of a monitor right of the origin', RIGHT_AREA, pet(1440), { fromRight: true, x: 1700 }],
    ['too narrow for either side: the roomier side, kept inside', { x: 0, y: 0, width: 700, height: 800 }, pet(250),
      { fromRight: false, x: 0 }],
  ];
  for (const [name, area, span, want] of cases) assert.deepEqual(guestStop(area, span, 300), want, name);
});

test('guestStop: wherever the pet stands, the guests keep clear of it and inside the work area', () => {
  for (const area of [AREA, RIGHT_AREA, { x: -1280, y: 0, width: 1280, height: 800 }]) {
    for (let left = area.x - 80; left + 180 <= area.x + area.width; left += 7) {
      const { fromRight, x } = guestStop(area, { left, right: left + 260 }, 300);
      const where = `pet at ${left} on ${area.x}+${area.width}`;
      assert.ok(x >= area.x && x + 300 <= area.x + area.width, `inside: ${where}`);
      assert.ok(x + 300 <= left || x >= left + 260, `clear of the pet: ${where}`);
      assert.equal(fromRight, x >= left + 260, `comes from the side it stands on: ${where}`);
    }
  }
});
