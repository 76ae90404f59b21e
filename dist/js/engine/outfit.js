// The sprite frame size shared by every sheet, and where outfit pieces sit on a frame.

export const FRAME_W = 64;
export const FRAME_H = 56;
const BASE = 16;
const STRIDE = 7;
const DEFAULT_ANCHOR = { x: 46, y: 8 };

function num(v, fallback) {
  const n = Number(v);
  return v === undefined || v === null || Number.isNaN(n) ? fallback : n;
}

function fitSizeOf(fit, frame) {
  const at = frame * STRIDE + 6;
  if (!Array.isArray(fit) || frame < 0 || at >= fit.length) return -1;
  return num(fit[at], -1);
}

/** Square box (sprite pixels, frame-relative) of one outfit piece; flip mirrors it with the pet. */
export function outfitBox(slot, item, frame, fit, anchors, flip) {
  const effect = (item && item.effect) || {};
  const dx = num(effect.dx, 0);
  const dy = num(effect.dy, 0);
  // A piece is never drawn smaller than its base size.
  const scale = Math.max(1, num(effect.scale, 1));
  const fitSize = fitSizeOf(fit, frame);
  let z = scale;
  if (fitSize > 0) z = (slot === 'neck' ? Math.max(1, fitSize - 0.25) : fitSize) * scale;
  const size = BASE * z;

  let cx;
  let top;
  if (fitSize > 0) {
    const at = frame * STRIDE;
    const f = (i) => num(fit[at + i], 0);
    if (slot === 'head') {
      cx = f(0) + dx;
      top = f(1) + 3 - 14 * z + dy;
    } else if (slot === 'neck') {
      cx = f(2) + dx;
      top = f(3) - 6 * z + dy;
    } else {
      cx = f(4) + dx;
      top = f(5) - 7 * z + dy;
    }
  } else {
    const given = Array.isArray(anchors) && frame >= 0 ? anchors[frame] : undefined;
    const a = given ? { x: num(given.x, DEFAULT_ANCHOR.x), y: num(given.y, DEFAULT_ANCHOR.y) } : DEFAULT_ANCHOR;
    if (slot === 'head') {
      cx = a.x + dx;
      top = a.y + 3 + dy - size;
    } else if (slot === 'neck') {
      cx = a.x + dx;
      top = a.y + 11 + dy;
    } else {
      cx = a.x - 14 + dx;
      top = a.y + 14 + dy;
    }
  }
  if (flip) cx = FRAME_W - cx;
  return { slot, x: cx - size / 2, y: top, size, flip: Boolean(flip) };
}
