// Pure rules of where the pet may stand: the floor of the work area or the top edge of another
// application's window. Windows are known only by bounds and two flags; nothing here calls out.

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
