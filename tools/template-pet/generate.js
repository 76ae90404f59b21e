// Builds the template pet's sprite sheet from the text pixel maps next to this script.
// Usage: node tools/template-pet/generate.js   (rewrites dist/static/template-pet.png)
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { deflateSync, crc32 } from 'node:zlib';

export const SPRITE_W = 64;
export const SPRITE_H = 56;
export const SCALE = 3;
const HERE = new URL('./', import.meta.url);
const OUTPUT = new URL('../../dist/static/template-pet.png', import.meta.url);

// Far legs and far ears are drawn a step darker so the near side reads in front.
const FAR_SHADE = { r: 'd', l: 'r', c: 's', p: 'd' };

const lines = (name) => readFileSync(new URL(name, HERE), 'utf8').split('\n').map((l) => l.replace(/\s+$/, ''));

export function readPalette() {
  const palette = new Map();
  for (const line of lines('palette.txt')) {
    if (!line || line.startsWith('#')) continue;
    const [ch, hex] = line.split(/\s+/);
    palette.set(ch, [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)));
  }
  return palette;
}

export function readParts(palette) {
  const parts = new Map();
  let current = null;
  for (const line of lines('parts.txt')) {
    if (line.startsWith('== ')) {
      current = { name: line.slice(3).trim(), rows: [] };
      parts.set(current.name, current);
    } else if (line.startsWith('#') || line === '') {
      current = line === '' ? null : current;
    } else if (current) {
      for (const ch of line) {
        if (ch !== '.' && !palette.has(ch)) throw new Error(`part ${current.name}: unknown colour '${ch}'`);
      }
      current.rows.push(line);
    }
  }
  return parts;
}

export function readPoses() {
  const poses = new Map();
  const frames = [];
  let pose = null;
  for (const line of lines('poses.txt')) {
    const words = line.trim().split(/\s+/);
    if (!line.trim() || words[0].startsWith('#')) continue;
    if (words[0] === 'pose') {
      pose = { name: words[1], bottom: Number(words[3]), placements: [] };
      poses.set(pose.name, pose);
    } else if (words[0] === 'frame') {
      frames[Number(words[1])] = words[2];
    } else {
      const [part, x, y, ...flags] = words;
      pose.placements.push({ part, x: Number(x), y: Number(y), flags: new Set(flags) });
    }
  }
  return { poses, frames };
}

/** One pose as a SPRITE_H x SPRITE_W grid of palette characters ('.' = empty). */
export function composePose(pose, parts) {
  // Drawn on a larger board so parts may be placed freely before the pose is set on its floor row.
  const PAD = 20;
  const W = SPRITE_W + 2 * PAD;
  const H = SPRITE_H + 2 * PAD;
  const board = Array.from({ length: H }, () => Array(W).fill('.'));
  for (const { part: name, x, y, flags } of pose.placements) {
    const part = parts.get(name);
    if (!part) throw new Error(`pose ${pose.name}: no part ${name}`);
    const width = Math.max(...part.rows.map((r) => r.length));
    const mine = new Set();
    part.rows.forEach((row, j) => {
      for (let i = 0; i < row.length; i += 1) {
        let ch = row[flags.has('flip') ? width - 1 - i : i] ?? '.';
        if (ch === '.') continue;
        if (flags.has('far')) ch = FAR_SHADE[ch] ?? ch;
        const bx = x + i + PAD;
        const by = y + j + PAD;
        board[by][bx] = ch;
        mine.add(by * W + bx);
      }
    });
    // "edge": a line where this part lies over parts drawn before it.
    if (flags.has('edge')) {
      for (const at of mine) {
        const bx = at % W;
        const by = Math.floor(at / W);
        for (const [ax, ay] of [[bx - 1, by], [bx + 1, by], [bx, by - 1], [bx, by + 1]]) {
          if (!mine.has(ay * W + ax) && board[ay][ax] !== '.') board[ay][ax] = 'o';
        }
      }
    }
  }
  // The outline around the whole silhouette.
  const filled = board.map((row) => row.map((ch) => ch !== '.'));
  for (let y = 1; y < H - 1; y += 1) {
    for (let x = 1; x < W - 1; x += 1) {
      if (!filled[y][x] && (filled[y - 1][x] || filled[y + 1][x] || filled[y][x - 1] || filled[y][x + 1])) board[y][x] = 'o';
    }
  }
  let lowest = -1;
  board.forEach((row, y) => { if (row.some((ch) => ch !== '.')) lowest = y; });
  const shift = lowest - pose.bottom; // board row that lands on sprite row 0
  const out = [];
  for (let y = 0; y < SPRITE_H; y += 1) out.push(board[y + shift].slice(PAD, PAD + SPRITE_W).join(''));
  const inside = out.join('').replace(/\./g, '').length;
  const all = board.flat().filter((ch) => ch !== '.').length;
  if (inside !== all) throw new Error(`pose ${pose.name} does not fit the frame`);
  return out;
}

export function buildFrames() {
  const palette = readPalette();
  const parts = readParts(palette);
  const { poses, frames } = readPoses();
  const cache = new Map();
  const grids = frames.map((name, i) => {
    if (!poses.has(name)) throw new Error(`frame ${i}: no pose ${name}`);
    if (!cache.has(name)) cache.set(name, composePose(poses.get(name), parts));
    return cache.get(name);
  });
  return { palette, grids };
}

/** RGBA pixels of frames laid out in one row, each sprite pixel a scale x scale block. */
export function rasterize(grids, palette, scale, columns = grids.length) {
  const rows = Math.ceil(grids.length / columns);
  const width = columns * SPRITE_W * scale;
  const height = rows * SPRITE_H * scale;
  const rgba = Buffer.alloc(width * height * 4);
  grids.forEach((grid, f) => {
    const ox = (f % columns) * SPRITE_W * scale;
    const oy = Math.floor(f / columns) * SPRITE_H * scale;
    grid.forEach((row, y) => {
      for (let x = 0; x < SPRITE_W; x += 1) {
        const ch = row[x];
        if (ch === '.') continue;
        const [r, g, b] = palette.get(ch);
        for (let dy = 0; dy < scale; dy += 1) {
          for (let dx = 0; dx < scale; dx += 1) {
            const at = ((oy + y * scale + dy) * width + ox + x * scale + dx) * 4;
            rgba[at] = r;
            rgba[at + 1] = g;
            rgba[at + 2] = b;
            rgba[at + 3] = 255;
          }
        }
      }
    });
  });
  return { width, height, rgba };
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

/** An 8-bit RGBA PNG, every row with filter "none". */
export function encodePng({ width, height, rgba }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y += 1) {
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { palette, grids } = buildFrames();
  writeFileSync(OUTPUT, encodePng(rasterize(grids, palette, SCALE)));
  console.log(`wrote ${fileURLToPath(OUTPUT)}`);
}
