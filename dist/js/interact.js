// Pure rules of the pet's interactions: where it may stand (the floor of the work area or the top
// edge of another application's window, known only by bounds and two flags), strokes, daily
// counters, need hints, act texts, the once-a-day visitor rule and the update offer's timing and
// note lines, and where visiting guests stop. Nothing here calls out.

import { text } from './markup.js';

/** How near, above or below, the feet must be to a window's top edge for a release to land on it. */
export const DROP_SNAP = 40;

const FLOOR = Object.freeze({ kind: 'floor' });

// Room kept above a window the pet climbs by itself, beyond its own height.
const CLIMB_HEADROOM = 16;
// A window whose top is this close to the work area's bottom is nearly off screen.
const BOTTOM_MARGIN = 40;
// Extra width a window needs beyond the pet's box to be worth standing on.
const MIN_WIDTH_EXTRA = 40;
const MIN_SPAN_EXTRA = 20;
// The point probed for a covering window sits this far below the perch's top edge.
const LIP_DEPTH = 2;

function spanOn(area, win) {
  return {
    left: Math.max(area.x, win.x),
    right: Math.min(area.x + area.width, win.x + win.width),
  };
}

/** Where the pet may stand given the front window (may be null) and a work area. */
export function perchFor(front, area, box) {
  if (!front || front.fullscreen) return FLOOR;
  const cx = front.x + front.width / 2;
  if (cx < area.x || cx > area.x + area.width) return FLOOR;
  if (front.y - area.y < box.h + CLIMB_HEADROOM) return FLOOR;
  if (front.y > area.y + area.height - BOTTOM_MARGIN) return FLOOR;
  if (front.width < box.w + MIN_WIDTH_EXTRA) return FLOOR;
  const { left, right } = spanOn(area, front);
  if (right - left < box.w + MIN_SPAN_EXTRA) return FLOOR;
  return { kind: 'window', id: front.id, top: front.y, left, right, video: Boolean(front.video) };
}

/** The window a released pet lands on, list front to back; a placed window perch or null. */
export function dropTarget(list, feetX, feetY, area, box) {
  for (const w of list) {
    if (feetX < w.x || feetX > w.x + w.width) continue;
    if (feetY < w.y - DROP_SNAP || feetY > w.y + w.height) continue;
    // The feet are inside this window's body: whatever lies behind is covered here.
    if (Math.abs(feetY - w.y) > DROP_SNAP) return null;
    if (w.fullscreen || w.y - area.y < box.h) return null;
    const { left, right } = spanOn(area, w);
    if (right - left < box.w + MIN_SPAN_EXTRA) return null;
    return { kind: 'window', id: w.id, top: w.y, left, right, video: false, placed: true };
  }
  return null;
}

/** Whether a placed perch still stands: gone, covered at the feet, or ok with its new edge. */
export function placedCheck(list, perch, feetX, area) {
  if (!perch || perch.kind !== 'window') return { state: 'gone', next: perch };
  const at = list.findIndex((w) => w.id === perch.id);
  if (at < 0 || list[at].fullscreen) return { state: 'gone', next: perch };
  const win = list[at];
  const lip = win.y + LIP_DEPTH;
  for (let i = 0; i < at; i += 1) {
    const w = list[i];
    if (feetX >= w.x && feetX <= w.x + w.width && lip >= w.y && lip <= w.y + w.height) {
      return { state: 'covered', next: perch };
    }
  }
  const { left, right } = spanOn(area, win);
  return { state: 'ok', next: { ...perch, top: win.y, left, right } };
}

/** How far a window perch moved; Infinity when the two are not the same window. */
export function perchMoved(a, b) {
  if (!a || !b || a.kind !== 'window' || b.kind !== 'window' || a.id !== b.id) return Infinity;
  return Math.abs(a.top - b.top) + Math.abs(a.left - b.left);
}

// ---------------------------------------------------------------------------------------------
// Stroking, daily counters, need hints, act texts and the once-a-day visitor rule

/** Reversals counted for one stroke must fall within this many ms. */
export const STROKE_WINDOW_MS = 1600;
/** Reversals of horizontal direction that make one stroke. */
export const STROKE_TURNS = 4;
// A leg shorter than this before a reversal is a jitter, not a stroke.
const STROKE_LEG_MIN = 6;
const SEEN_IDS_MAX = 200;
const LONELY_AFTER_MS = 3 * 3600000;

/** A fresh stroke detector. */
export function strokeNew() {
  return { lastX: NaN, dir: 0, travel: 0, turns: [] };
}

/** Feeds one pointer x at time `at` (ms); true once per completed stroke. */
export function strokeFeed(s, x, at) {
  if (Number.isNaN(s.lastX)) {
    s.lastX = x;
    return false;
  }
  const dx = x - s.lastX;
  s.lastX = x;
  if (dx === 0) return false;
  const d = Math.sign(dx);
  if (d === s.dir) {
    s.travel += Math.abs(dx);
    return false;
  }
  if (s.dir !== 0 && s.travel >= STROKE_LEG_MIN) s.turns.push(at);
  s.dir = d;
  s.travel = Math.abs(dx);
  s.turns = s.turns.filter((t) => at - t <= STROKE_WINDOW_MS);
  if (s.turns.length >= STROKE_TURNS) {
    s.turns = [];
    return true;
  }
  return false;
}

const two = (n) => String(n).padStart(2, '0');

/** The local date of epoch ms `now` as "YYYY-MM-DD". */
export function todayKey(now) {
  const d = new Date(now);
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function splitStored(raw) {
  const text = typeof raw === 'string' ? raw : '';
  const bar = text.indexOf('|');
  return bar < 0 ? [text, ''] : [text.slice(0, bar), text.slice(bar + 1)];
}

/** The count stored as "date|count" when the date is `today`, else 0. */
export function dailyCount(raw, today) {
  const [date, count] = splitStored(raw);
  if (date !== today) return 0;
  const n = parseInt(count, 10);
  return Number.isNaN(n) || n < 0 ? 0 : n;
}

/** The stored value after one more of today. */
export function dailyBump(raw, today) {
  return `${today}|${dailyCount(raw, today) + 1}`;
}

const NEED_HINTS = [
  { need: '饿了', key: 'hungry', title: '肚子有点饿了', sub: '喂一口？还是等你回 App 喂', action: 'feed' },
  { need: '困了', key: 'sleepy', title: '有点困了', sub: '陪它安静待一会儿就好', action: '' },
  { need: '闷闷不乐', key: 'bored', title: '有点闷，想玩球', sub: '扔个球给它？', action: 'play' },
];
const LONELY_HINT = { key: 'lonely', title: '好久没摸摸我了', sub: '在我身上来回划一划就行', action: 'pet' };

/** The need the pet may voice, or null: the service's needs first, then loneliness. */
export function needHint(needs, lastInteractMs, now) {
  const list = Array.isArray(needs) ? needs : [];
  const found = NEED_HINTS.find((h) => list.includes(h.need));
  if (found) {
    const { need, ...hint } = found;
    return hint;
  }
  if (lastInteractMs > 0 && now - lastInteractMs > LONELY_AFTER_MS) return { ...LONELY_HINT };
  return null;
}

// Effect names come from the service: a Map, so that no inherited name ever matches.
const EFFECT_TEXTS = new Map([
  ['pet', '好舒服～'],
  ['pet_capped', '今天摸够啦，让它歇会儿'],
  ['eat', '吃饱一点啦'],
  ['full', '吃不下啦'],
  ['recall', '它回家吃饭啦'],
  ['play', '玩得好开心'],
  ['woken', '被你叫醒了'],
  ['turn_over', '翻个身接着睡'],
  ['refused', '它现在不想要'],
]);
const ACTION_TEXTS = new Map([
  ['feed', '喂好啦'],
  ['play', '玩得好开心'],
]);

/** What the user reads after an act: the service's note, else the effect's text, else the action's. */
export function actText(action, effect, note) {
  if (typeof note === 'string' && note !== '') return note;
  return EFFECT_TEXTS.get(effect) ?? ACTION_TEXTS.get(action) ?? '好舒服～';
}

/** The stored "date|ids" with `uid` added, or null when `uid` was already shown today. */
export function visitorOnce(raw, today, uid) {
  const [date, list] = splitStored(raw);
  const ids = date === today && list !== '' ? list.split(',').filter((id) => id !== '') : [];
  const id = text(uid);
  if (ids.includes(id)) return null;
  ids.push(id);
  return `${today}|${ids.slice(-SEEN_IDS_MAX).join(',')}`;
}

/**
 * Where visiting guests stop beside the pet: the x of their window (`w` wide) and whether they
 * come from the right. `pet` is the screen span the pet window may cover ({left, right}), so its
 * bubble, card and sign stay clear of the guests and their tags. They come from the edge nearer
 * the pet and stand on its outer side; when that side has no room inside the work area, they
 * come from the other edge and stand on the side that has room. Only a work area too narrow for
 * either side clamps them onto the pet, on the roomier side.
 */
export function guestStop(area, pet, w) {
  const lo = area.x;
  const hi = area.x + area.width - w;
  const stopAt = (fromRight) => (fromRight ? pet.right : pet.left - w);
  const fits = (fromRight) => stopAt(fromRight) >= lo && stopAt(fromRight) <= hi;
  const nearRight = (pet.left + pet.right) / 2 >= area.x + area.width / 2;
  let fromRight = nearRight;
  if (!fits(nearRight)) {
    fromRight = fits(!nearRight) ? !nearRight : area.x + area.width - pet.right >= pet.left - area.x;
  }
  return { fromRight, x: Math.min(Math.max(stopAt(fromRight), lo), hi) };
}

// --- Update offer: when a put-off offer comes back, and the release notes as short lines ---

// An offer put off "until tonight" comes back at this local hour.
const TONIGHT_HOUR = 22;
const NOTE_LINES_MAX = 4;
const NOTE_BREAKS = /\r?\n|；|;/;
// List marks and numbering in front of a line: "1. ", "2、", "- ", "• ", "· ", "* ".
const NOTE_LEAD = /^[\s\-•·*0-9.、]+/;

/** The next 22:00 local time strictly after `now` (a date), in epoch milliseconds. */
export function tonight(now) {
  const at = new Date(now.getTime());
  at.setHours(TONIGHT_HOUR, 0, 0, 0);
  // The next calendar day, not 24 hours on: across a daylight-saving change the clock still reads 22:00.
  if (at.getTime() <= now.getTime()) at.setDate(at.getDate() + 1);
  return at.getTime();
}

/** Up to four lines of release notes, split at line breaks and semicolons, list marks removed. */
export function noteLines(notes) {
  if (typeof notes !== 'string') return [];
  return notes.split(NOTE_BREAKS)
    .map((piece) => piece.replace(NOTE_LEAD, '').trim())
    .filter((line) => line !== '')
    .slice(0, NOTE_LINES_MAX);
}
