import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

const FRAMES = 24;
const SPRITE_W = 64;
const SPRITE_H = 56;
const SCALE = 3;

/** Decodes an 8-bit RGBA, non-interlaced PNG (all five row filters). */
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let header;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0), height: body.readUInt32BE(4),
        depth: body[8], colour: body[9], interlace: body[12],
      };
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const { width, height } = header;
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const px = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x += 1) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? px[y * stride + x - 4] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? px[(y - 1) * stride + x - 4] : 0;
      const paeth = () => {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      };
      const predictor = [0, a, b, (a + b) >> 1, filter === 4 ? paeth() : 0][filter];
      px[y * stride + x] = (v + predictor) & 0xff;
    }
  }
  return { header, px };
}

const { header, px } = decodePng(readFileSync(new URL('../../dist/static/template-pet.png', import.meta.url)));
const sheetW = header.width;

/** Sprite pixel (x, y) of a frame as [r, g, b, a], read from the top-left of its 3x3 block. */
function spritePixel(frame, x, y) {
  const at = ((y * SCALE) * sheetW + frame * SPRITE_W * SCALE + x * SCALE) * 4;
  return [...px.subarray(at, at + 4)];
}

function frameKey(frame) {
  const out = [];
  for (let y = 0; y < SPRITE_H; y += 1) for (let x = 0; x < SPRITE_W; x += 1) out.push(spritePixel(frame, x, y).join(','));
  return out.join(';');
}

function lowestRow(frame) {
  for (let y = SPRITE_H - 1; y >= 0; y -= 1) {
    for (let x = 0; x < SPRITE_W; x += 1) if (spritePixel(frame, x, y)[3]) return y;
  }
  return -1;
}

test('a 4608 x 168 8-bit RGBA picture', () => {
  assert.deepEqual(header, { width: 4608, height: 168, depth: 8, colour: 6, interlace: 0 });
});

test('every sprite pixel is a solid 3 x 3 block, fully opaque or fully clear', () => {
  for (let y = 0; y < header.height; y += 1) {
    for (let x = 0; x < sheetW; x += 1) {
      const at = (y * sheetW + x) * 4;
      const block = ((y - (y % SCALE)) * sheetW + (x - (x % SCALE))) * 4;
      const alpha = px[at + 3];
      assert.ok(alpha === 0 || alpha === 255, `alpha ${alpha} at ${x},${y}`);
      if (alpha === 0) continue;
      for (let c = 0; c < 4; c += 1) {
        if (px[at + c] !== px[block + c]) assert.fail(`pixel ${x},${y} differs from its block`);
      }
    }
  }
});

test('frames that share a picture are identical, the others differ', () => {
  const keys = Array.from({ length: FRAMES }, (_, f) => frameKey(f));
  const same = [[4, 0], [14, 11], [15, 12], [20, 0], [21, 1]];
  for (const [copy, original] of same) assert.equal(keys[copy], keys[original], `frame ${copy} = frame ${original}`);
  const copies = new Set(same.map(([copy]) => copy));
  const distinct = keys.filter((_, f) => !copies.has(f));
  assert.equal(new Set(distinct).size, distinct.length, 'every other frame is a picture of its own');
});

test('feet on row 51 except the crouch (row 50) and the jump (row 45); rows 52-55 empty', () => {
  const floor = { 11: 50, 14: 50, 12: 45, 15: 45 };
  for (let f = 0; f < FRAMES; f += 1) assert.equal(lowestRow(f), floor[f] ?? 51, `frame ${f}`);
});

test('each frame is a dark-outlined pet on a clear background, facing right', () => {
  for (let f = 0; f < FRAMES; f += 1) {
    // Clear along the frame's edges, so neighbouring frames never bleed into each other.
    for (let x = 0; x < SPRITE_W; x += 1) {
      assert.equal(spritePixel(f, x, 0)[3], 0, `frame ${f} top edge`);
      assert.equal(spritePixel(f, x, SPRITE_H - 1)[3], 0, `frame ${f} bottom edge`);
    }
    for (let y = 0; y < SPRITE_H; y += 1) {
      assert.equal(spritePixel(f, 0, y)[3], 0, `frame ${f} left edge`);
      assert.equal(spritePixel(f, SPRITE_W - 1, y)[3], 0, `frame ${f} right edge`);
    }
    // Every opaque pixel next to a clear one is part of the dark outline.
    let rightmostHead = -1;
    let leftmost = SPRITE_W;
    for (let y = 1; y < SPRITE_H - 1; y += 1) {
      for (let x = 1; x < SPRITE_W - 1; x += 1) {
        const [r, g, b, a] = spritePixel(f, x, y);
        if (!a) continue;
        leftmost = Math.min(leftmost, x);
        const nextToClear = [[1, 0], [-1, 0], [0, 1], [0, -1]].some(([dx, dy]) => spritePixel(f, x + dx, y + dy)[3] === 0);
        if (nextToClear) assert.ok(r + g + b < 200, `frame ${f}: light edge pixel at ${x},${y}`);
        // The black nose is the rightmost dark-and-not-outline mark of the head.
        if (r < 50 && g < 40 && b < 40 && !nextToClear) rightmostHead = Math.max(rightmostHead, x);
      }
    }
    assert.ok(rightmostHead > SPRITE_W / 2, `frame ${f}: the nose is on the right`);
    assert.ok(leftmost < SPRITE_W / 2, `frame ${f}: the tail end is on the left`);
  }
});
