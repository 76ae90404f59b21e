import { test } from 'node:test';
import assert from 'node:assert/strict';
import { outfitBox, FRAME_W, FRAME_H } from '../../dist/js/engine/outfit.js';

const PLAIN = { image_url: 'x.png' };
const FIT = [30, 10, 31, 20, 20, 24, 1.5];
const box = (slot, x, y, size, flip = false) => ({ slot, x, y, size, flip });

test('frame size', () => {
  assert.deepEqual([FRAME_W, FRAME_H], [64, 56]);
});

test('outfit boxes from anchors', () => {
  const cases = [
    { name: 'head, default anchor', args: ['head', PLAIN, 0, null, [], false], want: box('head', 38, -5, 16) },
    { name: 'neck, default anchor', args: ['neck', PLAIN, 0, null, [], false], want: box('neck', 38, 19, 16) },
    { name: 'back, default anchor', args: ['back', PLAIN, 0, null, [], false], want: box('back', 24, 22, 16) },
    { name: 'head mirrored', args: ['head', PLAIN, 0, null, [], true], want: box('head', 10, -5, 16, true) },
    { name: 'back mirrored', args: ['back', PLAIN, 0, null, [], true], want: box('back', 24, 22, 16, true) },
    { name: 'anchor of the frame', args: ['head', PLAIN, 1, null, [{ x: 0, y: 0 }, { x: 40, y: 10 }], false], want: box('head', 32, -3, 16) },
    { name: 'missing anchor entry', args: ['neck', PLAIN, 5, null, [{ x: 0, y: 0 }], false], want: box('neck', 38, 19, 16) },
    {
      name: 'effect offsets and scale',
      args: ['head', { effect: { dx: 2, dy: -1, scale: 2 } }, 0, null, [], false],
      want: box('head', 32, -22, 32),
    },
    { name: 'scale below 1 counts as 1', args: ['head', { effect: { scale: 0.5 } }, 0, null, [], false], want: box('head', 38, -5, 16) },
    { name: 'numbers given as text', args: ['neck', { effect: { dx: '2', dy: '1' } }, 0, null, [], false], want: box('neck', 40, 20, 16) },
    { name: 'fit size 0 uses the anchors', args: ['head', PLAIN, 0, [1, 2, 3, 4, 5, 6, 0], [], false], want: box('head', 38, -5, 16) },
    { name: 'frame beyond the fit list uses the anchors', args: ['head', PLAIN, 1, FIT, [], false], want: box('head', 38, -5, 16) },
  ];
  for (const c of cases) assert.deepEqual(outfitBox(...c.args), c.want, c.name);
});

test('outfit boxes from the fit list', () => {
  const twoFrames = [...[0, 0, 0, 0, 0, 0, 0], ...FIT];
  const cases = [
    { name: 'head', args: ['head', PLAIN, 0, FIT, [], false], want: box('head', 18, -8, 24) },
    { name: 'neck is a quarter smaller', args: ['neck', PLAIN, 0, FIT, [], false], want: box('neck', 21, 12.5, 20) },
    { name: 'back', args: ['back', PLAIN, 0, FIT, [], false], want: box('back', 8, 13.5, 24) },
    { name: 'second frame', args: ['back', PLAIN, 1, twoFrames, [], false], want: box('back', 8, 13.5, 24) },
    { name: 'head mirrored', args: ['head', PLAIN, 0, FIT, [], true], want: box('head', 22, -8, 24, true) },
    {
      name: 'effect scale multiplies the fitted zoom',
      args: ['head', { effect: { scale: 2, dx: 1, dy: 1 } }, 0, FIT, [], false],
      want: box('head', 7, -28, 48),
    },
  ];
  for (const c of cases) assert.deepEqual(outfitBox(...c.args), c.want, c.name);
});
