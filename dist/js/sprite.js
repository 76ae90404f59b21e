// Loads sprite sheets and outfit pictures and draws one frame of a pet with its outfit.
// Shared by the pet window and the visitor window.

import { FRAME_W, FRAME_H, outfitBox } from './engine/outfit.js';

export const TEMPLATE_FRAMES = 24;
const FRAMES_WITHOUT_ANCHORS = 20;
const HD_MIN_PIXEL_RATIO = 1.5;
const LOAD_FAILED = '素材加载失败';
const BACK_SLOTS = ['back'];
const FRONT_SLOTS = ['neck', 'head'];
const OUTFIT_SLOTS = ['head', 'neck', 'back'];

// One load per URL for the page's life; pictures never change under a URL.
const imageCache = new Map();

export function loadImage(url) {
  const cached = imageCache.get(url);
  if (cached) return cached;
  const pending = new Promise((resolve, reject) => {
    if (typeof url !== 'string' || url === '') {
      reject(new Error(LOAD_FAILED));
      return;
    }
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(LOAD_FAILED));
    img.src = url;
  });
  imageCache.set(url, pending);
  // A failed load is forgotten so that a later call tries again.
  pending.catch(() => {
    if (imageCache.get(url) === pending) imageCache.delete(url);
  });
  return pending;
}

function hdColumns(manifest) {
  const cols = manifest && manifest.frame ? manifest.frame.hd_cols : undefined;
  return Number.isInteger(cols) && cols > 0 ? cols : 0;
}

/** Loads a pet's sheet (look null = the template) and measures its grid of frames. */
export async function loadSheet(look, templateUrl) {
  const m = (look && look.manifest) || null;
  const anchors = m && Array.isArray(m.anchors) ? m.anchors : [];
  let total = FRAMES_WITHOUT_ANCHORS;
  if (anchors.length > 0) total = anchors.length;
  else if (!look) total = TEMPLATE_FRAMES;

  const ratio = Number(globalThis.devicePixelRatio) || 1;
  // Without a usable column count the HD grid cannot be cut, so the 3x strip is used instead.
  const hdCols = hdColumns(m);
  const hd = Boolean(look) && typeof look.hd_url === 'string' && look.hd_url !== ''
    && ratio >= HD_MIN_PIXEL_RATIO && hdCols > 0;

  let url = templateUrl;
  if (look) url = hd ? look.hd_url : look.url || look.small_url;
  const img = await loadImage(url);

  const cols = hd ? hdCols : total;
  const rows = Math.max(1, Math.ceil(total / cols));
  const width = img.naturalWidth || img.width;
  const height = img.naturalHeight || img.height;
  return { img, cols, cellW: width / cols, cellH: height / rows, total };
}

/** The pictures of the equipped pieces that could be loaded, by image URL. Never fails. */
export async function loadOutfits(equipped) {
  const pictures = new Map();
  for (const slot of OUTFIT_SLOTS) {
    const url = equipped && equipped[slot] ? equipped[slot].image_url : undefined;
    if (typeof url !== 'string' || url === '' || pictures.has(url)) continue;
    try {
      pictures.set(url, await loadImage(url));
    } catch {
      // Drawn without this piece.
    }
  }
  return pictures;
}

function pictureFor(outfits, url) {
  if (!outfits || typeof url !== 'string') return undefined;
  return outfits instanceof Map ? outfits.get(url) : outfits[url];
}

function drawPieces(ctx, slots, opt, manifest, equipped, outfits) {
  for (const slot of slots) {
    const item = equipped ? equipped[slot] : undefined;
    const picture = item ? pictureFor(outfits, item.image_url) : undefined;
    if (!picture) continue;
    const fit = manifest && Array.isArray(manifest.fit) ? manifest.fit : null;
    const anchors = manifest && Array.isArray(manifest.anchors) ? manifest.anchors : [];
    const b = outfitBox(slot, item, opt.frame, fit, anchors, opt.flip);
    const u = opt.unit;
    if (b.flip) {
      // Mirror the picture about its own centre line; its position is already mirrored.
      const mid = (b.x + b.size / 2) * u;
      ctx.save();
      ctx.translate(mid, 0);
      ctx.scale(-1, 1);
      ctx.translate(-mid, 0);
      ctx.drawImage(picture, b.x * u, b.y * u, b.size * u, b.size * u);
      ctx.restore();
    } else {
      ctx.drawImage(picture, b.x * u, b.y * u, b.size * u, b.size * u);
    }
  }
}

function drawBody(ctx, sheet, opt, w, h) {
  const frame = opt.frame;
  // A frame the sheet does not have draws no body; its outfit still shows.
  if (!Number.isInteger(frame) || frame < 0 || frame >= sheet.total) return;
  const col = frame % sheet.cols;
  const row = Math.floor(frame / sheet.cols);
  const sx = col * sheet.cellW;
  const sy = row * sheet.cellH;
  if (opt.flip) {
    ctx.save();
    ctx.translate(w, 0);
    ctx.scale(-1, 1);
    ctx.drawImage(sheet.img, sx, sy, sheet.cellW, sheet.cellH, 0, 0, w, h);
    ctx.restore();
  } else {
    ctx.drawImage(sheet.img, sx, sy, sheet.cellW, sheet.cellH, 0, 0, w, h);
  }
}

/** Draws one frame with its outfit: back piece, body, neck piece, head piece. */
export function drawPet(ctx, sheet, opt, manifest, equipped, outfits) {
  const w = FRAME_W * opt.unit;
  const h = FRAME_H * opt.unit;
  const px = w * opt.ox;
  const py = h * opt.oy;
  ctx.save();
  ctx.imageSmoothingEnabled = false;
  ctx.globalAlpha = opt.alpha;
  // Turn and scale about the pivot so the body and its pieces move together.
  ctx.translate(opt.x + px, opt.y + py);
  ctx.rotate((opt.r * Math.PI) / 180);
  ctx.scale(opt.sx, opt.sy);
  ctx.translate(-px, -py);
  drawPieces(ctx, BACK_SLOTS, opt, manifest, equipped, outfits);
  drawBody(ctx, sheet, opt, w, h);
  drawPieces(ctx, FRONT_SLOTS, opt, manifest, equipped, outfits);
  ctx.restore();
}
