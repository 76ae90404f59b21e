// The sprite sheet, drawing and stylesheet inside the real web view: the template PNG decodes,
// a frame lands on the canvas with hard pixel edges, and hidden bubbles and cards take no room.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, startProgram } from './harness.js';

test('engine in the pet window', async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  t.after(() => program.stop());

  await t.test('the template sheet loads and measures 24 cells of 192 x 168', async () => {
    const sheet = await program.eval('pet', `
      const { loadSheet } = await import('/js/sprite.js');
      const s = await loadSheet(null, 'static/template-pet.png');
      return { cols: s.cols, cellW: s.cellW, cellH: s.cellH, total: s.total, w: s.img.naturalWidth };`);
    assert.deepEqual(sheet, { cols: 24, cellW: 192, cellH: 168, total: 24, w: 4608 });
  });

  await t.test('a drawn frame is opaque where the pet is and clear around it, never blurred', async () => {
    const seen = await program.eval('pet', `
      const { loadSheet, drawPet } = await import('/js/sprite.js');
      const sheet = await loadSheet(null, 'static/template-pet.png');
      const canvas = document.createElement('canvas');
      canvas.width = 64 * 2; canvas.height = 56 * 2;
      const ctx = canvas.getContext('2d');
      drawPet(ctx, sheet, { frame: 0, unit: 2, flip: false, x: 0, y: 0, r: 0, sx: 1, sy: 1, ox: 0.5, oy: 1, alpha: 1 }, null, {}, new Map());
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      const alphas = new Set();
      let opaque = 0;
      for (let i = 3; i < data.length; i += 4) { alphas.add(data[i]); if (data[i] === 255) opaque += 1; }
      const below = [...ctx.getImageData(0, 52 * 2, canvas.width, 8).data].filter((v, i) => i % 4 === 3 && v).length;
      return { alphas: [...alphas].sort((a, b) => a - b), opaque, below };`);
    assert.deepEqual(seen.alphas, [0, 255], 'nearest-neighbour scaling keeps every pixel solid or clear');
    assert.ok(seen.opaque > 500, `only ${seen.opaque} opaque pixels`);
    assert.equal(seen.below, 0, 'nothing under the feet row');
  });

  await t.test('a hidden bubble or card takes no room although its class sets a display', async () => {
    const boxes = await program.eval('pet', `
      const out = {};
      for (const cls of ['bubble', 'bubble sign', 'pcard', 'pcard update']) {
        const el = document.createElement('div');
        el.className = cls;
        el.textContent = 'x';
        el.hidden = true;
        document.body.append(el);
        const hidden = [getComputedStyle(el).display, el.getBoundingClientRect().width];
        el.hidden = false;
        const shown = [getComputedStyle(el).display, el.getBoundingClientRect().width];
        el.remove();
        out[cls] = { hidden, shown };
      }
      return out;`);
    for (const [cls, { hidden, shown }] of Object.entries(boxes)) {
      assert.deepEqual(hidden, ['none', 0], cls);
      assert.notEqual(shown[0], 'none', cls);
      assert.ok(shown[1] > 0, cls);
    }
  });
});
