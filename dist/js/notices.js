// The pet window's notice queue: which notices are up, which wait while the pet is left in peace,
// which were taken in before (kept across restarts), and the quiet-hours rule. Pure functions over
// a plain record; the pet window owns the one queue, its timers and its storage.

import { text, numberOf } from './markup.js';

/** How long a notice bubble shows in full before it shrinks to a dot. */
export const BUBBLE_MS = 8000;
/** The most notices taken from one sync reply (the newest); a flood beyond it is the service's fault. */
export const TAKE_MAX = 1000;
// Room for two full replies, so notices still sent again after a capped reply are never news twice.
const SEEN_LIMIT = 2 * TAKE_MAX;
const OPEN_IDS_MAX = 40;

const isText = (v) => typeof v === 'string';

/** Folded messages of a notice; anything but a number of at least 1 counts as 1. */
export function countOf(n) {
  const c = numberOf(n && n.count);
  return Number.isFinite(c) && c >= 1 ? c : 1;
}

const keyOf = (n) => `${n.id}:${countOf(n)}`;
const idsOf = (n) => (Array.isArray(n.ids) ? n.ids.filter(isText) : []);
const isHigh = (n) => n.priority === 'high';
function createdAt(n) {
  const at = numberOf(n.created_at);
  return Number.isFinite(at) ? at : 0;
}

/** Newest first; equal times keep their order (the sort is stable). */
export function newestFirst(list) {
  return [...list].sort((a, b) => createdAt(b) - createdAt(a));
}

/** A queue with the last 2000 of the stored seen keys; anything but a list of texts reads as none. */
export function queueNew(seen = []) {
  const keys = Array.isArray(seen) && seen.every(isText) ? seen : [];
  return { open: [], held: [], seen: keys.slice(-SEEN_LIMIT) };
}

/** The newest `TAKE_MAX` of a reply's usable notices, in the reply's order. */
function takeable(incoming) {
  // Records that cannot be keyed or shown are the service's mistake, not a notice.
  const usable = (Array.isArray(incoming) ? incoming : []).filter((n) => n && typeof n === 'object' && isText(n.id));
  if (usable.length <= TAKE_MAX) return usable;
  // The cut-off time by a numeric sort of the times alone, cheaper than sorting the records; of
  // the notices at the cut-off time the first in the reply go, as a stable newest-first sort has it.
  const times = Float64Array.from(usable, createdAt);
  const cut = times.slice().sort()[times.length - TAKE_MAX];
  let ties = TAKE_MAX - times.filter((t) => t > cut).length;
  return usable.filter((n, i) => times[i] > cut || (times[i] === cut && (ties -= 1) >= 0));
}

/** Takes in one sync's notices (the newest `TAKE_MAX`); returns those to bubble now, newest first. */
export function accept(q, incoming, quiet) {
  const fresh = [];
  // One pass with sets and maps: a reply of many notices must not cost their number squared.
  const seen = new Set(q.seen);
  const listed = new Map();
  for (const m of [...q.open, ...q.held]) {
    if (!listed.has(m.id)) listed.set(m.id, []);
    listed.get(m.id).push(m);
  }
  const replaced = new Set();
  for (const n of takeable(incoming)) {
    const hold = quiet && !isHigh(n);
    const key = keyOf(n);
    if (seen.has(key)) {
      // Sent again (after a restart): back into the lists, never bubbled twice.
      if (!listed.has(n.id)) {
        (hold ? q.held : q.open).push(n);
        listed.set(n.id, [n]);
      }
      continue;
    }
    seen.add(key);
    q.seen.push(key);
    for (const m of listed.get(n.id) ?? []) replaced.add(m);
    listed.set(n.id, [n]);
    if (hold) {
      q.held.push(n);
    } else {
      q.open.push(n);
      fresh.push(n);
    }
  }
  if (replaced.size > 0) {
    q.open = q.open.filter((m) => !replaced.has(m));
    q.held = q.held.filter((m) => !replaced.has(m));
  }
  if (q.seen.length > SEEN_LIMIT) q.seen = q.seen.slice(-SEEN_LIMIT);
  return newestFirst(fresh);
}

/** Lets the held notices out: they join `open` and are returned newest first. */
export function release(q) {
  const out = newestFirst(q.held);
  q.open.push(...out);
  q.held = [];
  return out;
}

/** Every notice carrying one of `ids` leaves both lists. */
export function close(q, ids) {
  const gone = new Set(Array.isArray(ids) ? ids : []);
  if (gone.size === 0) return;
  const keep = (n) => !idsOf(n).some((id) => gone.has(id));
  q.open = q.open.filter(keep);
  q.held = q.held.filter(keep);
}

/** At most `max` (40 unless given) distinct service ids of the notices still up, open before held. */
export function openIds(q, max = OPEN_IDS_MAX) {
  const out = new Set();
  for (const n of [...q.open, ...q.held]) {
    for (const id of idsOf(n)) {
      out.add(id);
      if (out.size === max) return [...out];
    }
  }
  return [...out];
}

/** Title, small line, total count and the high flag for one bubble. */
export function summary(list) {
  const count = list.reduce((sum, n) => sum + countOf(n), 0);
  if (list.length === 1) {
    const [n] = list;
    return { title: text(n.text), sub: text(n.category_name), count, high: isHigh(n) };
  }
  // A Map keeps first appearance for ties and takes any name the service sends as a plain key.
  const sums = new Map();
  for (const n of list) {
    const name = text(n.category_name);
    sums.set(name, (sums.get(name) ?? 0) + countOf(n));
  }
  const sub = [...sums].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([name, c]) => `${name} ${c}`).join(' · ');
  return { title: `有 ${count} 条新提醒`, sub, count, high: list.some(isHigh) };
}

function minutes(value) {
  const [h, m] = text(value).split(':');
  const part = (v) => (Number.isFinite(Number.parseInt(v, 10)) ? Number.parseInt(v, 10) : 0);
  return part(h) * 60 + part(m);
}

/** Whether the quiet hours are in force at the local minute of `now` (a Date). */
export function inQuiet(quiet, now) {
  if (!quiet || quiet.enabled !== true) return false;
  const start = minutes(quiet.start);
  const end = minutes(quiet.end);
  const at = now.getHours() * 60 + now.getMinutes();
  if (start === end) return false;
  if (start < end) return at >= start && at < end;
  return at >= start || at < end;
}

/** 08:00 local of today when that is still ahead, else of the next day (the end of "until morning"). */
export function morningAfter(now) {
  const at = new Date(now.getTime());
  if (at.getHours() >= 8) at.setDate(at.getDate() + 1);
  at.setHours(8, 0, 0, 0);
  return at;
}
