import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

// A fake picture: URLs under "bad/" fail, every other loads with the size named in the URL ("..._WxH.png").
const loads = [];
class FakeImage {
  set src(url) {
    this._src = url;
    loads.push(url);
    setTimeout(() => {
      if (url.startsWith('bad/')) {
        this.onerror?.(new Event('error'));
        return;
      }
      const size = /_(\d+)x(\d+)\./.exec(url);
      this.width = size ? Number(size[1]) : 16;
      this.height = size ? Number(size[2]) : 16;
      this.onload?.();
    }, 0);
  }
  get src() { return this._src; }
}
globalThis.Image = FakeImage;
globalThis.devicePixelRatio = 1;

const { loadImage, loadSheet, loadOutfits, drawPet } = await import('../../dist/js/sprite.js');

beforeEach(() => {
  loads.length = 0;
  globalThis.devicePixelRatio = 1;
});

const TEMPLATE_URL = 'static/template_4608x168.png';
const anchors = (n) => Array.from({ length: n }, () => ({ x: 46, y: 8 }));

test('loadImage shares one load per URL and forgets failures', async () => {
  const [a, b] = await Promise.all([loadImage('one_10x10.png'), loadImage('one_10x10.png')]);
  assert.equal(a, b);
  assert.deepEqual(loads, ['one_10x10.png']);
  await loadImage('one_10x10.png');
  assert.equal(loads.length, 1);

  const failed = [loadImage('bad/x.png'), loadImage('bad/x.png')];
  for (const p of failed) await assert.rejects(p, { message: '素材加载失败' });
  assert.equal(loads.length, 2, 'the two failing calls shared one load');
  await assert.rejects(loadImage('bad/x.png'), { message: '素材加载失败' });
  assert.equal(loads.length, 3, 'a failed URL is loaded again');

  await assert.rejects(loadImage(''), { message: '素材加载失败' });
});

test('loadSheet picks the picture and measures its grid', async () => {
  const hdLook = (extra = {}) => ({
    url: 'pet_1920x168.png', small_url: 'small_960x84.png', hd_url: 'hd_3072x1344.png',
    manifest: { actions: {}, anchors: anchors(30), frame: { hd_cols: 8 } }, ...extra,
  });
  const cases = [
    { name: 'template', look: null, dpr: 2, url: TEMPLATE_URL, sheet: { cols: 24, cellW: 192, cellH: 168, total: 24 } },
    { name: 'HD grid at ratio 2', look: hdLook(), dpr: 2, url: 'hd_3072x1344.png', sheet: { cols: 8, cellW: 384, cellH: 336, total: 30 } },
    { name: 'HD at exactly 1.5', look: hdLook(), dpr: 1.5, url: 'hd_3072x1344.png', sheet: { cols: 8, cellW: 384, cellH: 336, total: 30 } },
    { name: 'strip at ratio 1.25', look: hdLook(), dpr: 1.25, url: 'pet_1920x168.png', sheet: { cols: 30, cellW: 64, cellH: 168, total: 30 } },
    {
      name: 'no manifest: 20 frames in a row, never HD',
      look: hdLook({ manifest: null, url: 'p20_3840x168.png' }), dpr: 2,
      url: 'p20_3840x168.png', sheet: { cols: 20, cellW: 192, cellH: 168, total: 20 },
    },
    {
      name: 'small_url when url is empty',
      look: { url: '', small_url: 'small_1280x56.png', manifest: null }, dpr: 1,
      url: 'small_1280x56.png', sheet: { cols: 20, cellW: 64, cellH: 56, total: 20 },
    },
    {
      name: 'absent hd_url is an empty one',
      look: hdLook({ hd_url: undefined }), dpr: 2, url: 'pet_1920x168.png', sheet: { cols: 30, cellW: 64, cellH: 168, total: 30 },
    },
    {
      name: 'empty anchor list counts as none',
      look: { url: 'p20_3840x168.png', manifest: { anchors: [], frame: {} } }, dpr: 1,
      url: 'p20_3840x168.png', sheet: { cols: 20, cellW: 192, cellH: 168, total: 20 },
    },
    {
      name: 'a partly filled last row',
      look: hdLook({ manifest: { anchors: anchors(9), frame: { hd_cols: 4 } }, hd_url: 'hd9_1536x1008.png' }), dpr: 2,
      url: 'hd9_1536x1008.png', sheet: { cols: 4, cellW: 384, cellH: 336, total: 9 },
    },
  ];
  for (const c of cases) {
    globalThis.devicePixelRatio = c.dpr;
    loads.length = 0;
    const sheet = await loadSheet(c.look, TEMPLATE_URL);
    assert.equal(sheet.img.src, c.url, c.name);
    const { img, ...measured } = sheet;
    assert.deepEqual(measured, c.sheet, c.name);
  }
});

test('loadSheet uses the 3x strip when the HD column count is unusable', async () => {
  globalThis.devicePixelRatio = 2;
  for (const hdCols of [undefined, 0, -3, 2.5, '8', null]) {
    const look = {
      url: 'strip_1920x168.png', hd_url: 'hd_3072x1344.png',
      manifest: { anchors: anchors(30), frame: hdCols === undefined ? {} : { hd_cols: hdCols } },
    };
    const sheet = await loadSheet(look, TEMPLATE_URL);
    assert.equal(sheet.img.src, 'strip_1920x168.png', `hd_cols ${hdCols}`);
    assert.equal(sheet.cols, 30);
    assert.ok(Number.isFinite(sheet.cellW) && sheet.cellW > 0);
  }
  const noFrame = await loadSheet({ url: 'strip_1920x168.png', hd_url: 'hd_3072x1344.png', manifest: { anchors: anchors(30) } }, TEMPLATE_URL);
  assert.equal(noFrame.cols, 30);
});

test('loadSheet fails when the picture cannot be loaded', async () => {
  await assert.rejects(loadSheet({ url: 'bad/pet.png', manifest: null }, TEMPLATE_URL), { message: '素材加载失败' });
  await assert.rejects(loadSheet({ url: '', small_url: '', manifest: null }, TEMPLATE_URL), { message: '素材加载失败' });
  await assert.rejects(loadSheet(null, 'bad/template.png'), { message: '素材加载失败' });
});

test('loadOutfits keeps the pieces that load and never fails', async () => {
  const equipped = {
    head: { image_url: 'hat_32x32.png' },
    neck: { image_url: 'bad/scarf.png' },
    back: { image_url: 'hat_32x32.png' },
  };
  const pictures = await loadOutfits(equipped);
  assert.deepEqual([...pictures.keys()], ['hat_32x32.png']);
  assert.equal(loads.filter((u) => u === 'hat_32x32.png').length <= 1, true);
  assert.equal((await loadOutfits({})).size, 0);
  assert.equal((await loadOutfits(null)).size, 0);
  assert.equal((await loadOutfits({ head: { image_url: '' }, neck: {} })).size, 0);
});

/** A 2D context that tracks the transform and records where every picture lands on the canvas. */
function recordingContext() {
  let state = { m: [1, 0, 0, 1, 0, 0], globalAlpha: 1, imageSmoothingEnabled: true };
  const stack = [];
  const draws = [];
  const mul = ([a, b, c, d, e, f], [A, B, C, D, E, F]) => [
    a * A + c * B, b * A + d * B, a * C + c * D, b * C + d * D, a * E + c * F + e, b * E + d * F + f,
  ];
  const at = (x, y) => {
    const [a, b, c, d, e, f] = state.m;
    return [a * x + c * y + e, b * x + d * y + f].map((v) => Math.round(v * 1e6) / 1e6 + 0);
  };
  return {
    draws,
    get depth() { return stack.length; },
    get matrix() { return state.m; },
    get globalAlpha() { return state.globalAlpha; },
    set globalAlpha(v) { state.globalAlpha = v; },
    get imageSmoothingEnabled() { return state.imageSmoothingEnabled; },
    set imageSmoothingEnabled(v) { state.imageSmoothingEnabled = v; },
    save() { stack.push(state); state = { ...state }; },
    restore() { state = stack.pop(); },
    translate(x, y) { state.m = mul(state.m, [1, 0, 0, 1, x, y]); },
    scale(x, y) { state.m = mul(state.m, [x, 0, 0, y, 0, 0]); },
    rotate(rad) { state.m = mul(state.m, [Math.cos(rad), Math.sin(rad), -Math.sin(rad), Math.cos(rad), 0, 0]); },
    drawImage(img, ...args) {
      const [dx, dy, dw, dh] = args.length === 8 ? args.slice(4) : args;
      draws.push({
        img,
        src: args.length === 8 ? args.slice(0, 4) : null,
        // Where the picture's own top-left and bottom-right corners land on the canvas.
        topLeft: at(dx, dy),
        bottomRight: at(dx + dw, dy + dh),
        alpha: state.globalAlpha,
        smoothing: state.imageSmoothingEnabled,
      });
    },
  };
}

const SHEET = { img: { name: 'sheet' }, cols: 8, cellW: 384, cellH: 336, total: 30 };
const HAT = { name: 'hat' };
const SCARF = { name: 'scarf' };
const WINGS = { name: 'wings' };
const EQUIPPED = { head: { image_url: 'hat' }, neck: { image_url: 'scarf' }, back: { image_url: 'wings' } };
const OUTFITS = new Map([['hat', HAT], ['scarf', SCARF], ['wings', WINGS]]);
const opts = (extra) => ({ frame: 10, unit: 2, flip: false, x: 66, y: 184, r: 0, sx: 1, sy: 1, ox: 0.5, oy: 1, alpha: 1, ...extra });

test('drawPet draws the frame cell into the box, layered back, body, neck, head', () => {
  const ctx = recordingContext();
  drawPet(ctx, SHEET, opts({ alpha: 0.5 }), null, EQUIPPED, OUTFITS);
  assert.deepEqual(ctx.draws.map((d) => d.img.name), ['wings', 'sheet', 'scarf', 'hat']);
  const body = ctx.draws[1];
  assert.deepEqual(body.src, [2 * 384, 1 * 336, 384, 336]); // frame 10 of 8 columns
  assert.deepEqual([body.topLeft, body.bottomRight], [[66, 184], [66 + 128, 184 + 112]]);
  assert.ok(ctx.draws.every((d) => d.alpha === 0.5 && d.smoothing === false));
  // The head piece with the default anchor: x 38, y -5, 16 sprite px square.
  assert.deepEqual([ctx.draws[3].topLeft, ctx.draws[3].bottomRight], [[66 + 76, 184 - 10], [66 + 108, 184 + 22]]);
  assert.equal(ctx.depth, 0);
  assert.deepEqual(ctx.matrix, [1, 0, 0, 1, 0, 0]);
  assert.equal(ctx.globalAlpha, 1);
});

test('drawPet mirrors the body in place and the pieces about their own centres', () => {
  const ctx = recordingContext();
  drawPet(ctx, SHEET, opts({ flip: true }), null, { head: EQUIPPED.head }, OUTFITS);
  const [body, hat] = ctx.draws;
  // The picture's left edge lands on the box's right edge: same box, mirrored.
  assert.deepEqual([body.topLeft, body.bottomRight], [[66 + 128, 184], [66, 184 + 112]]);
  // Head at 64 - cx = 18 -> x 10..26 sprite px, drawn mirrored.
  assert.deepEqual([hat.topLeft, hat.bottomRight], [[66 + 52, 184 - 10], [66 + 20, 184 + 22]]);
  assert.equal(ctx.depth, 0);
});

test('drawPet turns and scales the pet and its pieces about the pivot', () => {
  const cases = [
    // A quarter turn about the middle of the feet: the top-left corner swings to the right of the feet.
    { o: { r: 90, ox: 0.5, oy: 1 }, bodyTopLeft: [66 + 64 + 112, 184 + 112 - 64], bodyBottomRight: [66 + 64, 184 + 112 + 64] },
    // Squashed about the feet: the feet line stays put.
    { o: { sx: 1.5, sy: 0.5, ox: 0.5, oy: 1 }, bodyTopLeft: [66 - 32, 184 + 56], bodyBottomRight: [66 + 160, 184 + 112] },
    // Hanging from the head: the pivot near the top stays put.
    { o: { r: 180, ox: 0.5, oy: 0 }, bodyTopLeft: [66 + 128, 184], bodyBottomRight: [66, 184 - 112] },
  ];
  for (const c of cases) {
    const ctx = recordingContext();
    drawPet(ctx, SHEET, opts(c.o), null, EQUIPPED, OUTFITS);
    const body = ctx.draws[1];
    assert.deepEqual([body.topLeft, body.bottomRight], [c.bodyTopLeft, c.bodyBottomRight], JSON.stringify(c.o));
    assert.equal(ctx.depth, 0);
  }
  // The head piece turns with the body: at r 90 about the feet it sits to the right of the pet.
  const ctx = recordingContext();
  drawPet(ctx, SHEET, opts({ r: 90 }), null, { head: EQUIPPED.head }, OUTFITS);
  const hat = ctx.draws[1];
  assert.ok(hat.topLeft[0] > 66 + 128, `hat at ${hat.topLeft}`);
});

test('drawPet places pieces by the manifest and skips what it cannot draw', () => {
  const manifest = { anchors: [], fit: [...Array(70).fill(0), 30, 10, 31, 20, 20, 24, 1.5] };
  const ctx = recordingContext();
  drawPet(ctx, SHEET, opts({ frame: 10, unit: 1, x: 0, y: 0 }), manifest, EQUIPPED, OUTFITS);
  const byName = Object.fromEntries(ctx.draws.map((d) => [d.img.name, d]));
  assert.deepEqual(byName.hat.topLeft, [18, -8]);
  assert.deepEqual(byName.scarf.topLeft, [21, 12.5]);
  assert.deepEqual(byName.wings.topLeft, [8, 13.5]);

  // A frame the sheet does not have: no body, pieces still drawn; missing pictures are left out.
  const beyond = recordingContext();
  drawPet(beyond, SHEET, opts({ frame: 30 }), null, EQUIPPED, new Map([['hat', HAT]]));
  assert.deepEqual(beyond.draws.map((d) => d.img.name), ['hat']);
  assert.equal(beyond.depth, 0);

  const bare = recordingContext();
  drawPet(bare, SHEET, opts({}), null, {}, new Map());
  assert.deepEqual(bare.draws.map((d) => d.img.name), ['sheet']);
});
