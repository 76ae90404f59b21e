import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  standArea, standRange, visiblePart, placeOverlays, CARD_EDGE, BUBBLE_EDGE, STACK_GAP,
} from '../../dist/js/engine/fit.js';

// The pet window at the medium size: 260 x 300, box 128 wide at x 66.
const WIN_W = 260;
const WIN_H = 300;
const BOX_LEFT = 66;
const BOX_W = 128;
const CENTRE = BOX_LEFT + BOX_W / 2;

// One screen, and a layout of three monitors: one left of the origin, one above the main one.
const SCREEN = { x: 0, y: 0, width: 1280, height: 800 };
const LEFT = { x: -1024, y: 200, width: 1024, height: 740 };
const ABOVE = { x: 300, y: -768, width: 1366, height: 768 };
const PANEL = { x: 0, y: 28, width: 1280, height: 740 };

test('the standing range keeps the whole window inside the work area', () => {
  const cases = [
    ['floor of one screen', SCREEN, null, { lo: 0, hi: 1020 }],
    ['floor of a monitor at negative x', LEFT, null, { lo: -1024, hi: -260 }],
    ['floor of a monitor above the main one', ABOVE, null, { lo: 300, hi: 1406 }],
    ['a window top in the middle: the box on the top', SCREEN, { left: 300, right: 700 }, { lo: 234, hi: 506 }],
    ['a window top running to the left edge', SCREEN, { left: 0, right: 500 }, { lo: 0, hi: 306 }],
    ['a window top running to the right edge', LEFT, { left: -500, right: 0 }, { lo: -566, hi: -260 }],
    ['a narrow top right at the edge: the window still stays in', SCREEN, { left: 1150, right: 1280 }, { lo: 1020, hi: 1020 }],
    ['a work area narrower than the window', { x: 10, y: 0, width: 200, height: 800 }, null, { lo: 10, hi: 10 }],
  ];
  for (const [name, area, span, want] of cases) {
    assert.deepEqual(standRange(area, span, WIN_W, BOX_LEFT, BOX_W), want, name);
  }
});

test('the stand area is the work area less the window margin on each side', () => {
  assert.deepEqual(standArea(LEFT, BOX_LEFT), { x: -958, y: 200, width: 892, height: 740 });
  assert.deepEqual(standArea({ x: 0, y: 0, width: 100, height: 50 }, 66).width, 0);
});

test('the visible part of a window straddling the edges', () => {
  assert.deepEqual(visiblePart({ x: -100, y: 600, w: WIN_W, h: WIN_H }, SCREEN), { left: 100, right: 260, top: 0, bottom: 200 });
  assert.deepEqual(visiblePart({ x: 200, y: -800, w: WIN_W, h: WIN_H }, ABOVE), { left: 100, right: 260, top: 32, bottom: 300 });
});

test('bubble and card placement', () => {
  const win = (x, y) => ({ x, y, w: WIN_W, h: WIN_H });
  const card = (h, w = 230) => ({ w, h, want: 124 });
  const bubble = (w, h = 40) => ({ w, h, want: 128 });
  const cases = [
    ['a card that fits above the pet', { win: win(500, 500), area: SCREEN, card: card(150) },
      { bubble: null, card: { left: 15, bottom: 124, maxHeight: 284, clipped: false } }],
    ['a taller card comes down over the pet', { win: win(500, 500), area: SCREEN, card: card(250) },
      { bubble: null, card: { left: 15, bottom: 42, maxHeight: 284, clipped: false } }],
    ['a card taller than the window keeps its ends; its middle scrolls', { win: win(500, 500), area: SCREEN, card: card(460) },
      { bubble: null, card: { left: 15, bottom: 8, maxHeight: 284, clipped: true } }],
    ['small room above on a window top: the card stays below the screen top', { win: win(500, -100), area: SCREEN, card: card(150) },
      { bubble: null, card: { left: 15, bottom: 42, maxHeight: 184, clipped: false } }],
    ['the same on a monitor above another', { win: win(400, -868), area: ABOVE, card: card(150) },
      { bubble: null, card: { left: 15, bottom: 42, maxHeight: 184, clipped: false } }],
    ['a bubble near the screen top comes down', { win: win(500, -150), area: SCREEN, bubble: bubble(120) },
      { bubble: { left: 70, bottom: 106 }, card: null }],
    ['a bubble with no room at all stays 4 px above the window bottom', { win: win(500, -260), area: SCREEN, bubble: bubble(120) },
      { bubble: { left: 70, bottom: 4 }, card: null }],
    ['a bubble of a window dragged past the right edge slides left', { win: win(1100, 500), area: SCREEN, bubble: bubble(120) },
      { bubble: { left: 56, bottom: 128 }, card: null }],
    ['and past the left edge of a monitor at negative x it slides right', { win: win(-1100, 600), area: LEFT, bubble: bubble(120) },
      { bubble: { left: 80, bottom: 128 }, card: null }],
    ['a window below a top panel\'s work area bottom lifts both', { win: win(500, 490), area: PANEL, bubble: bubble(120) },
      { bubble: { left: 70, bottom: 128 }, card: null }],
    ['a hint over an open card sits above it; the card gives up the height', { win: win(500, 500), area: SCREEN, bubble: bubble(110, 30), card: card(270) },
      { bubble: { left: 75, bottom: 262 }, card: { left: 15, bottom: 8, maxHeight: 248, clipped: true } }],
  ];
  for (const [name, args, want] of cases) {
    assert.deepEqual(placeOverlays({ centre: CENTRE, ...args }), want, name);
  }
});

// Wherever the pet stands in its range, on every monitor, near the top and with any card or
// bubble of the window's sizes, both lie wholly inside the window and the work area.
test('everything shown lies inside the window and the work area wherever the pet stands', () => {
  const spans = (area) => [null, { left: area.x, right: area.x + 300 }, { left: area.x + area.width - 200, right: area.x + area.width }];
  const cards = [60, 180, 300, 700].flatMap((h) => [{ w: 230, h, want: 124 }, { w: 244, h, want: 124 }]);
  const bubbles = [null, { w: 60, h: 26, want: 128 }, { w: 252, h: 64, want: 122 }, { w: 250, h: 48, want: 8 }];
  const inside = (name, box, vis, edge) => {
    assert.ok(box.left >= vis.left + edge && box.right <= vis.right - edge, `${name}: across ${JSON.stringify(box)}`);
    assert.ok(box.top >= vis.top + edge - 0.001 && box.bottom <= vis.bottom - Math.min(edge, BUBBLE_EDGE), `${name}: down ${JSON.stringify(box)}`);
  };
  for (const area of [SCREEN, LEFT, ABOVE, PANEL]) {
    for (const span of spans(area)) {
      const { lo, hi } = standRange(area, span, WIN_W, BOX_LEFT, BOX_W);
      for (const x of [lo, (lo + hi) / 2, hi]) {
        // On the floor, and on a window top whose top lies 150 px below the screen's top.
        for (const y of [area.y + area.height - WIN_H, area.y + 150 - WIN_H + 4]) {
          const win = { x, y, w: WIN_W, h: WIN_H };
          const vis = visiblePart(win, area);
          for (const c of cards) {
            for (const b of bubbles) {
              const name = `${JSON.stringify(area)} x ${x} y ${y} card ${c.w}x${c.h} bubble ${b && b.w}`;
              const spot = placeOverlays({ win, area, centre: CENTRE, bubble: b, card: c });
              const h = Math.min(c.h, spot.card.maxHeight);
              const cardBox = { left: spot.card.left, right: spot.card.left + c.w, bottom: WIN_H - spot.card.bottom, top: WIN_H - spot.card.bottom - h };
              inside(name, cardBox, vis, CARD_EDGE);
              if (b) {
                const bubbleBox = { left: spot.bubble.left, right: spot.bubble.left + b.w, bottom: WIN_H - spot.bubble.bottom, top: WIN_H - spot.bubble.bottom - b.h };
                inside(name, bubbleBox, vis, BUBBLE_EDGE);
                assert.ok(bubbleBox.bottom + STACK_GAP <= cardBox.top, `${name}: the bubble covers the card`);
              }
            }
          }
        }
      }
    }
  }
});
