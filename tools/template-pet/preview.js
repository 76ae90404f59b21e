// Writes an enlarged contact sheet of the template pet to look at while drawing.
// Usage: node tools/template-pet/preview.js [out.png] [scale] [frames, e.g. 0,5-10]
import { writeFileSync } from 'node:fs';
import { buildFrames, rasterize, encodePng, SPRITE_W, SPRITE_H } from './generate.js';

const out = process.argv[2] || '/tmp/template-pet-preview.png';
const scale = Number(process.argv[3]) || 5;
const COLUMNS = 6;
const { palette, grids: all } = buildFrames();
const wanted = (process.argv[4] || `0-${all.length - 1}`).split(',').flatMap((range) => {
  const [from, to = from] = range.split('-').map(Number);
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
});
const grids = wanted.map((f) => all[f]);
const sheet = rasterize(grids, palette, scale, Math.min(COLUMNS, grids.length));
// A light checker behind each frame shows transparency and the frame's edges.
for (let y = 0; y < sheet.height; y += 1) {
  for (let x = 0; x < sheet.width; x += 1) {
    const at = (y * sheet.width + x) * 4;
    if (sheet.rgba[at + 3]) continue;
    const sx = Math.floor((x % (SPRITE_W * scale)) / scale);
    const sy = Math.floor((y % (SPRITE_H * scale)) / scale);
    const edge = sx === 0 || sy === 0;
    const floor = sy === 51;
    const v = edge ? 120 : floor ? 205 : (Math.floor(sx / 4) + Math.floor(sy / 4)) % 2 ? 236 : 246;
    sheet.rgba.set([v, v, floor ? 235 : v, 255], at);
  }
}
writeFileSync(out, encodePng(sheet));
console.log(`wrote ${out}`);
