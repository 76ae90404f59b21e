// The account pet's sprite sheets for the fake service: the template pet's frames in other fur
// colours, one colouring per appearance version, so a screenshot tells the two pets apart.
import { buildFrames, encodePng, rasterize } from '../../../tools/template-pet/generate.js';

// Palette characters of the fur (see tools/template-pet/palette.txt) and their new colours.
const COATS = [
  { r: [0x8a, 0x93, 0xa6], d: [0x5f, 0x67, 0x7a], l: [0xb9, 0xc1, 0xd2] }, // grey
  { r: [0x3f, 0x3a, 0x3a], d: [0x24, 0x20, 0x20], l: [0x66, 0x5e, 0x5e] }, // black
  { r: [0xe4, 0xc0, 0x62], d: [0xbf, 0x98, 0x3c], l: [0xf4, 0xdc, 0x94] }, // sesame
];

const cache = new Map();

function coatFor(appearance) {
  let sum = 0;
  for (const ch of String(appearance)) sum += ch.codePointAt(0);
  return COATS[sum % COATS.length];
}

/** The PNG sheet (24 frames in one row, 1 picture pixel per sprite pixel) for an appearance version. */
export function petSheet(appearance) {
  if (!cache.has(appearance)) {
    const { palette, grids } = buildFrames();
    const coat = new Map(palette);
    for (const [ch, rgb] of Object.entries(coatFor(appearance))) coat.set(ch, rgb);
    cache.set(appearance, encodePng(rasterize(grids, coat, 1)));
  }
  return cache.get(appearance);
}
