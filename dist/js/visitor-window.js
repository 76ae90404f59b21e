// The visitor window: friends' pets and people who looked at the user's pet walk in beside it,
// stay a while and walk out, two at a time. The whole window walks across the screen; the
// guests are drawn at fixed places inside it. Outside the guests, their tags and the card, clicks
// fall through to the windows behind.
// One script thread: every continuation after an await checks that no revocation came between.

import { api, SESSION_REVOKED_EVENT } from './api.js';
import { native } from './native.js';
import { esc, text, clockText, finiteOr } from './markup.js';
import { FRAME_W, FRAME_H } from './engine/outfit.js';
import { loadSheet, loadOutfits, drawPet } from './sprite.js';
import { guestStop } from './interact.js';

// ---------------------------------------------------------------------------------------------
// Constants

const SIZE_UNITS = new Map([['small', 1.5], ['medium', 2], ['large', 2.5]]);
const DEFAULT_UNIT = 2;
const STAY_MS = 60000;
const WALK_SPEED = 1.3;
const FRAME_MS = 170;

const GUESTS_MAX = 2;
const STAY_MIN_MS = 20000;
const STAY_MAX_MS = 600000;
const BESIDE_PET = 0.55;
const MARGIN = 4;
const HAPPY_MS = 1800;
const CARD_HOLD_MS = 15000;
const MOVE_EVERY_MS = 33;
const AVATAR_TAG_BOTTOM = 8;
const NAME_TAG_GAP = 10;
const CARD_GAP = 12;
const TAG_INSET = 2;
const SAY_MS = 1600;
const DEFAULT_W = 300;
const DEFAULT_H = 300;
const TEMPLATE_URL = 'static/template-pet.png';
const FAILED_TEXT = '没成功，稍后再试';

// ---------------------------------------------------------------------------------------------
// Elements and state

const canvas = document.getElementById('stage');
const ctx = canvas.getContext('2d');
const tagsEl = document.getElementById('tags');
const cardEl = document.getElementById('vcard');

let queue = [];
let guests = [];
let area = { x: 0, y: 0, width: 1440, height: 860, scale: 1, monitor: '' };
let unit = DEFAULT_UNIT;
let winX = 0;
let winY = 0;
let dir = -1;
let phase = 'off';
let targetX = 0;
let exitX = 0;
let stayUntil = 0;
let stayMs = STAY_MS;
let phaseStart = 0;
let active = -1;
let lastMove = -Infinity;
// The window starts without rectangles (click-through), so an empty list is not sent again.
let lastHits = '[]';

// An arrival counts as begun from the moment it leaves the queue until it walks in or fails.
let preparing = false;
// Bumped by a revocation: a continuation of an older generation must not touch anything.
let generation = 0;
// Tells arrivals apart in the painted picture, so that new guests on the same frames repaint.
let arrivalSeq = 0;
let lastPicture = '';
let looping = false;
let sayTimer = 0;

// ---------------------------------------------------------------------------------------------
// Helpers

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
const winW = () => window.innerWidth || DEFAULT_W;
const winH = () => window.innerHeight || DEFAULT_H;
const boxW = () => FRAME_W * unit;
const boxH = () => FRAME_H * unit;
const slotY = () => winH() - boxH() - MARGIN;

function slotX(i) {
  if (guests.length < 2) return (winW() - boxW()) / 2;
  return i === 0 ? winW() / 2 - boxW() - MARGIN : winW() / 2 + MARGIN;
}

function readArea(a) {
  if (!isObject(a)) return area;
  return {
    x: finiteOr(a.x, area.x),
    y: finiteOr(a.y, area.y),
    width: finiteOr(a.width, area.width),
    height: finiteOr(a.height, area.height),
    scale: finiteOr(a.scale, 1),
    monitor: text(a.monitor),
  };
}

/**
 * The screen span the pet window may cover, as the arrival gives it; without one, the pet's box
 * with half a body of room on either side of its centre.
 */
function petReach(arrival) {
  const left = finiteOr(arrival.petLeft, NaN);
  const right = finiteOr(arrival.petRight, NaN);
  if (left < right) return { left, right };
  const petX = finiteOr(arrival.petX, area.x + area.width);
  return { left: petX - BESIDE_PET * boxW(), right: petX + BESIDE_PET * boxW() };
}

function logFault(where, err) {
  native.log(`visitor ${where}: ${err && err.message ? err.message : text(err)}`);
}

// Walking moves by animation frames; a stay only changes picture with the sprite frame, and an
// animation frame wakes the engine's whole rendering update, so the stay waits on a timer.
function schedule(delay = 0) {
  if (looping) return;
  looping = true;
  if (delay > 0) setTimeout(() => tick(performance.now()), delay);
  else requestAnimationFrame(tick);
}

// ---------------------------------------------------------------------------------------------
// Arrivals

/** A shown visitor; a pet that cannot be drawn becomes an avatar bubble. */
async function prepare(v) {
  const visitor = isObject(v.visitor) ? v.visitor : {};
  const guest = {
    v, sheet: null, manifest: null, actions: {}, equipped: {}, outfits: new Map(), avatar: visitor.avatar, happyUntil: 0,
  };
  const pet = isObject(v.pet) ? v.pet : null;
  const sprite = pet && isObject(pet.sprite) ? pet.sprite : null;
  if (!sprite || !isObject(sprite.manifest)) return guest;
  try {
    const sheet = await loadSheet(sprite, TEMPLATE_URL);
    guest.manifest = sprite.manifest;
    guest.actions = isObject(sprite.manifest.actions) ? sprite.manifest.actions : {};
    guest.equipped = isObject(pet.equipped) ? pet.equipped : {};
    guest.outfits = await loadOutfits(guest.equipped);
    guest.sheet = sheet;
  } catch {
    // Shown as an avatar bubble.
  }
  return guest;
}

/** Begins the next arrival unless one is under way. */
async function next() {
  if (phase !== 'off' || preparing) return;
  const arrival = queue.shift();
  if (!arrival) {
    native.visitorShow(false).catch(() => {});
    // The pet stayed put for its guests; now it may walk again.
    native.emit('visitor-leave', null).catch(() => {});
    return;
  }
  preparing = true;
  const gen = generation;
  try {
    await begin(arrival, gen);
  } finally {
    if (gen === generation) preparing = false;
  }
}

async function begin(arrival, gen) {
  area = readArea(arrival.area);
  unit = SIZE_UNITS.get(arrival.size) ?? DEFAULT_UNIT;
  const shown = arrival.visitors.slice(0, GUESTS_MAX);
  const until = Math.max(0, ...shown.map((v) => finiteOr(v.stay_until, 0) * 1000));
  stayMs = until > 0 ? clamp(until - Date.now(), STAY_MIN_MS, STAY_MAX_MS) : STAY_MS;

  const prepared = [];
  for (const v of shown) {
    prepared.push(await prepare(v));
    if (gen !== generation) return;
  }
  if (arrival.visitors.length > GUESTS_MAX) {
    queue.unshift({ ...arrival, visitors: arrival.visitors.slice(GUESTS_MAX) });
  }

  const w = winW();
  const stop = guestStop(area, petReach(arrival), w);
  dir = stop.fromRight ? -1 : 1;
  exitX = stop.fromRight ? area.x + area.width + MARGIN : area.x - w - MARGIN;
  targetX = stop.x;
  winX = exitX;
  winY = area.y + area.height - winH();

  try {
    await native.visitorMove(Math.round(winX), Math.round(winY));
    if (gen !== generation) return;
    await native.visitorShow(true);
  } catch (err) {
    logFault('show', err);
    return;
  }
  if (gen !== generation) {
    // Revoked while the window was being shown: nothing of this arrival may appear.
    native.visitorShow(false).catch(() => {});
    return;
  }
  arrivalSeq += 1;
  guests = prepared;
  active = -1;
  phase = 'in';
  phaseStart = performance.now();
  lastMove = phaseStart;
  renderTags();
  schedule();
}

function arrive(now) {
  phase = 'stay';
  stayUntil = Date.now() + stayMs;
  phaseStart = now;
  for (const g of guests) g.happyUntil = now + HAPPY_MS;
  native.emit('visitor-greet', { x: winX + winW() / 2 }).catch(() => {});
  renderTags();
}

function walkedOut() {
  phase = 'off';
  guests = [];
  hideCard();
  tagsEl.innerHTML = '';
  // A failed hide still lets the queue go on: a stuck window must not stop every later visit.
  native.visitorShow(false).catch((err) => logFault('hide', err)).then(() => next()).catch((err) => logFault('next', err));
}

function endAll() {
  generation += 1;
  preparing = false;
  queue = [];
  guests = [];
  phase = 'off';
  active = -1;
  hideCard();
  tagsEl.innerHTML = '';
  native.visitorShow(false).catch(() => {});
  native.emit('visitor-leave', null).catch(() => {});
  schedule();
}

// ---------------------------------------------------------------------------------------------
// The loop

function walkStep(now) {
  const goal = phase === 'in' ? targetX : exitX;
  if (Math.abs(goal - winX) <= WALK_SPEED) {
    winX = goal;
    if (phase === 'out') {
      walkedOut();
      return;
    }
    arrive(now);
  } else {
    winX += Math.sign(goal - winX) * WALK_SPEED;
  }
  if (now - lastMove > MOVE_EVERY_MS || phase !== 'in') {
    lastMove = now;
    native.visitorMove(Math.round(winX), Math.round(winY)).catch(() => {});
  }
}

function tick(now) {
  looping = false;
  try {
    if (phase === 'in' || phase === 'out') {
      walkStep(now);
    } else if (phase === 'stay' && Date.now() >= stayUntil && cardEl.hidden) {
      phase = 'out';
      phaseStart = now;
      dir = Math.sign(exitX - winX) || 1;
      tagsEl.innerHTML = '';
    }
    render(now);
    reportHits();
  } catch (err) {
    logFault('tick', err);
  }
  // Nothing moves or animates while no guest is shown: the loop sleeps until the next arrival.
  if (phase === 'stay') schedule(FRAME_MS - ((now - phaseStart) % FRAME_MS));
  else if (phase !== 'off') schedule();
}

function ownList(table, key) {
  return Object.hasOwn(table, key) && Array.isArray(table[key]) ? table[key] : null;
}

function frameOf(g, key, now) {
  const list = ownList(g.actions, key) ?? ownList(g.actions, 'idle') ?? [0];
  if (list.length === 0) return 0;
  const at = Math.floor((now - phaseStart) / FRAME_MS) % list.length;
  return finiteOr(list[at], 0);
}

function keyOf(g, now) {
  if (phase === 'in' || phase === 'out') return 'walk';
  return now < g.happyUntil ? 'happy' : 'idle';
}

function render(now) {
  const ratio = Number(window.devicePixelRatio) || 1;
  const cw = canvas.clientWidth;
  const ch = canvas.clientHeight;
  const pixelW = Math.round(cw * ratio);
  const pixelH = Math.round(ch * ratio);
  let resized = false;
  // Both sides: a new canvas is 300 x 150, as wide as this window but only half as high.
  if (canvas.width !== pixelW || canvas.height !== pixelH) {
    canvas.width = pixelW;
    canvas.height = pixelH;
    resized = true;
  }
  const frames = guests.map((g) => (g.sheet ? frameOf(g, keyOf(g, now), now) : -1));
  const picture = JSON.stringify([arrivalSeq, cw, ch, ratio, unit, dir, frames]);
  if (!resized && picture === lastPicture) return;
  lastPicture = picture;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, cw, ch);
  guests.forEach((g, i) => {
    if (!g.sheet) return;
    const opt = {
      frame: frames[i], unit, flip: dir < 0, x: slotX(i), y: slotY(), r: 0, sx: 1, sy: 1, ox: 0.5, oy: 1, alpha: 1,
    };
    try {
      drawPet(ctx, g.sheet, opt, g.manifest, g.equipped, g.outfits);
    } catch (err) {
      logFault('draw', err);
    }
  });
}

function boundsOf(el) {
  const r = el.getBoundingClientRect();
  if (!(r.width > 0)) return null;
  return { x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height) };
}

function reportHits() {
  const rects = [];
  if (phase === 'stay') {
    guests.forEach((g, i) => {
      if (g.sheet) rects.push({ x: Math.floor(slotX(i)), y: Math.floor(slotY()), w: Math.ceil(boxW()), h: Math.ceil(boxH()) });
    });
  }
  const boxes = cardEl.hidden ? [] : [cardEl];
  boxes.push(...tagsEl.querySelectorAll('.vtag'));
  for (const el of boxes) {
    const r = boundsOf(el);
    if (r) rects.push(r);
  }
  const key = JSON.stringify(rects);
  if (key === lastHits) return;
  lastHits = key;
  native.visitorHitRects(rects).catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// Tags and the guest card

function kindOf(v) {
  return v.kind === 'trip' || v.kind === 'home' ? v.kind : 'page';
}

function visitorOf(v) {
  return isObject(v.visitor) ? v.visitor : {};
}

function tagMarkup(g, i) {
  const v = g.v;
  const kind = kindOf(v);
  const nick = esc(visitorOf(v).nickname);
  if (!g.sheet) {
    const line = { trip: '来串门了', home: '来你的小窝看了看', page: `看了${esc(v.target_pet_name)}的主页` }[kind];
    const img = typeof g.avatar === 'string' && g.avatar !== '' ? `<img src="${esc(g.avatar)}" alt="">` : '';
    return `<div class="vtag avatar" data-i="${i}">${img}<span><b>${nick}</b><small>${line}</small></span></div>`;
  }
  if (phase !== 'stay') return '';
  const line = { trip: '来串门了', home: '来你的小窝做客啦', page: '来看你的主页啦' }[kind];
  return `<div class="vtag" data-i="${i}"><b>${esc(v.pet.name)}</b>${line} · ${nick}</div>`;
}

function renderTags() {
  tagsEl.innerHTML = guests.map(tagMarkup).join('');
  const w = winW();
  for (const el of tagsEl.querySelectorAll('.vtag')) {
    const i = Number(el.getAttribute('data-i'));
    const g = guests[i];
    const centre = slotX(i) + boxW() / 2;
    el.style.left = `${centre}px`;
    el.style.bottom = `${g.sheet ? boxH() + NAME_TAG_GAP : AVATAR_TAG_BOTTOM}px`;
    const r = el.getBoundingClientRect();
    if (r.left < TAG_INSET) el.style.left = `${centre + TAG_INSET - r.left}px`;
    else if (r.right > w - TAG_INSET) el.style.left = `${centre - (r.right - (w - TAG_INSET))}px`;
  }
}

function hideCard() {
  cardEl.hidden = true;
  reportHits();
}

function cardMarkup(g) {
  const v = g.v;
  const kind = kindOf(v);
  const pet = isObject(v.pet) ? v.pet : null;
  const nick = esc(visitorOf(v).nickname);
  const seen = {
    trip: `来串门，待到 ${clockText(v.stay_until)}`,
    home: '来你的小窝做客',
    page: `看了${esc(v.target_pet_name)}的主页`,
  }[kind];
  const note = kind === 'trip' ? '摸摸它、送朵小红花，它回家会告诉主人' : '同一个人一天只来一次';
  const when = kind === 'trip' ? '' : `${clockText(v.at)} `;
  const phrases = kind === 'trip' && Array.isArray(v.phrases) ? v.phrases : [];
  let html = `<div class="hd"><b>${pet ? `${esc(pet.name)} · ` : ''}${nick}</b><span class="x" data-a="close">✕</span></div>`;
  html += `<div class="row"><div class="t">${when}${seen}<small>${note}</small></div></div>`;
  if (phrases.length > 0) {
    html += `<div class="quick">${phrases.map((p, k) => `<span data-p="${k}">${esc(p)}</span>`).join('')}</div>`;
  }
  let buttons = '';
  if (pet && g.sheet) buttons += '<button class="btn pri" data-a="pat">摸摸它</button><button class="btn" data-a="flower">送小红花</button>';
  buttons += '<button class="btn ghost" data-a="revisit">回访</button>';
  return `${html}<div class="acts">${buttons}</div>`;
}

function showCard(i) {
  const g = guests[i];
  if (!g) return;
  active = i;
  clearTimeout(sayTimer);
  cardEl.innerHTML = cardMarkup(g);
  cardEl.hidden = false;
  const h = winH();
  cardEl.style.bottom = `${Math.max(MARGIN, Math.min(boxH() + CARD_GAP, h - cardEl.offsetHeight - MARGIN))}px`;
  stayUntil = Math.max(stayUntil, Date.now() + CARD_HOLD_MS);
  reportHits();
}

function say(message) {
  cardEl.innerHTML = `<div class="hd"><b>${esc(message)}</b></div>`;
  cardEl.hidden = false;
  reportHits();
  clearTimeout(sayTimer);
  sayTimer = setTimeout(hideCard, SAY_MS);
}

const failText = (err) => (err && typeof err.message === 'string' && err.message !== '' ? err.message : FAILED_TEXT);

/** Runs a service call for guest `g`; its answer is shown only while the guest is still here. */
async function callFor(g, call, answer) {
  const gen = generation;
  let message;
  try {
    message = answer(await call());
  } catch (err) {
    message = failText(err);
  }
  if (gen === generation && guests.includes(g)) say(message);
}

function onCardClick(e) {
  const target = e.target;
  const actEl = target.closest('[data-a]');
  const phraseEl = target.closest('[data-p]');
  const action = actEl ? actEl.getAttribute('data-a') : '';
  const g = guests[active];
  if (action === 'close' || !g) {
    hideCard();
    return;
  }
  const v = g.v;
  const tripId = v.trip_id;
  if (phraseEl && tripId !== undefined && tripId !== null && tripId !== '') {
    callFor(g, () => api.tripMessage(tripId, Number(phraseEl.getAttribute('data-p'))), (reply) => {
      v.phrases = [];
      return `已留言：“${text(isObject(reply) ? reply.message : '')}”`;
    });
  } else if (action === 'revisit') {
    callFor(g, () => api.openOnPhone(`u${text(visitorOf(v).user_id)}`), () => '已发到你的手机 ✓');
  } else if ((action === 'pat' || action === 'flower') && isObject(v.pet)) {
    const now = performance.now();
    g.happyUntil = now + HAPPY_MS;
    phaseStart = now;
    callFor(g, () => api.visitorAct(v.pet.pet_id, action), (reply) => {
      const r = isObject(reply) ? reply : {};
      if (action === 'flower') return r.already === true ? '今天已经送过啦' : '送出一朵小红花 🌸';
      return Number(r.gain ?? 0) > 0 ? 'TA 很开心～' : '今天已经摸过啦';
    });
  }
}

function onStageClick(e) {
  if (phase !== 'stay') return;
  const k = guests.findIndex((_, i) => slotX(i) <= e.clientX && e.clientX <= slotX(i) + boxW() && e.clientY >= slotY());
  if (k >= 0) showCard(k);
}

function onTagsClick(e) {
  const el = e.target.closest('[data-i]');
  if (el) showCard(Number(el.getAttribute('data-i')));
}

// ---------------------------------------------------------------------------------------------
// Start

canvas.addEventListener('click', onStageClick);
tagsEl.addEventListener('click', onTagsClick);
cardEl.addEventListener('click', onCardClick);

native.listen('visitor-arrive', (payload) => {
  if (!isObject(payload) || !Array.isArray(payload.visitors)) return;
  const visitors = payload.visitors.filter(isObject);
  if (visitors.length === 0) return;
  queue.push({ ...payload, visitors });
  next().catch((err) => logFault('next', err));
});
native.listen(SESSION_REVOKED_EVENT, endAll);

schedule();

globalThis.__visitorDebug = () => ({
  phase, queued: queue.length, guests: guests.length, x: Math.round(winX), y: Math.round(winY), dir, stayUntil,
});
