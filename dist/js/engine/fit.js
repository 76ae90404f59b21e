// Where the pet may stand and where its bubble and card go, in logical pixels. The pet's window
// is wider than the pet: a pet standing at the end of its range keeps its whole window inside the
// work area, so what is centred above it is never cut off by the screen's edge. What the window
// shows is placed inside both the window and the work area.

/** Room kept between a card and the edges of the window and the work area: its shadow fades there. */
export const CARD_EDGE = 8;
/** Room kept between a bubble and those edges. */
export const BUBBLE_EDGE = 4;
/** Gap between a card and a bubble shown above it. */
export const STACK_GAP = 6;

const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
// Inside [lo, hi] when it fits; when it cannot, its left (and start of its text) stays in view.
const slide = (v, lo, hi) => Math.max(lo, Math.min(v, hi));

/**
 * The work area narrowed by the window's margin beside the pet on each side: the stretch the
 * pet's box may stand on when its window stays wholly inside the work area.
 */
export function standArea(area, margin) {
  return { ...area, x: area.x + margin, width: Math.max(0, area.width - 2 * margin) };
}

/**
 * The window's x range for a standing pet: its box on the span (a window top's `left`/`right`,
 * or the work area's floor when `span` is null) and the whole window inside the work area.
 * `boxLeft` is the box's x in the window.
 */
export function standRange(area, span, winW, boxLeft, boxW) {
  const left = span ? span.left : area.x;
  const right = span ? span.right : area.x + area.width;
  const first = area.x;
  const last = Math.max(first, area.x + area.width - winW);
  const lo = clamp(left - boxLeft, first, last);
  return { lo, hi: clamp(right - boxLeft - boxW, lo, last) };
}

/** The part of the window (window coordinates) that lies inside the work area. */
export function visiblePart(win, area) {
  return {
    left: Math.max(0, area.x - win.x),
    right: Math.min(win.w, area.x + area.width - win.x),
    top: Math.max(0, area.y - win.y),
    bottom: Math.min(win.h, area.y + area.height - win.y),
  };
}

/**
 * Places the bubble and the card of the window. `win` {x, y, w, h}: the window on the screen;
 * `area`: the work area; `centre`: the x in the window they centre on (the pet's middle);
 * `bubble`, `card`: null when not shown, else {w, h, want}: the natural size and the wanted
 * bottom offset (px above the window's bottom).
 * Gives for each shown one `left` and `bottom` (px in the window); for the card also `maxHeight`,
 * below which its middle scrolls, and `clipped` when it is shorter than its content. A bubble
 * shown with the card sits above it, the card giving up height for it.
 */
export function placeOverlays({ win, area, centre, bubble = null, card = null }) {
  const vis = visiblePart(win, area);
  const out = { bubble: null, card: null };
  const across = (w, edge) => Math.round(slide(centre - w / 2, vis.left + edge, vis.right - edge - w));
  // Bottom offsets: the lowest a box may sit, and the highest its top may reach.
  const lowest = (edge) => win.h - vis.bottom + edge;
  const highest = (edge) => win.h - vis.top - edge;
  let bubbleFloor = null;
  if (card) {
    const reserve = bubble ? bubble.h + STACK_GAP : 0;
    const top = highest(CARD_EDGE) - reserve;
    const maxHeight = Math.max(0, top - lowest(CARD_EDGE));
    const h = Math.min(card.h, maxHeight);
    const bottom = Math.max(lowest(CARD_EDGE), Math.min(card.want, top - h));
    out.card = { left: across(card.w, CARD_EDGE), bottom, maxHeight, clipped: card.h > maxHeight };
    bubbleFloor = bottom + h + STACK_GAP;
  }
  if (bubble) {
    const bottom = bubbleFloor ?? Math.max(lowest(BUBBLE_EDGE), Math.min(bubble.want, highest(BUBBLE_EDGE) - bubble.h));
    out.bubble = { left: across(bubble.w, BUBBLE_EDGE), bottom };
  }
  return out;
}
