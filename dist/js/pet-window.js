// The pet's behaviour on the desktop: its modes, the main loop that advances and draws it,
// moving the window, the clickable areas, handling with the mouse and standing on windows.
// Everything runs on the page's one script thread; continuations re-check state after awaits.

import { native } from './native.js';
import { resolve, pickIdle, motionStep, motionStepCount } from './engine/choreo.js';
import {
  swingNew, swingDrive, swingStep, throwVelocity, bodyNew, bodyStep, impactLevel, landSteps, airTransform,
} from './engine/physics.js';
import { FRAME_W, FRAME_H } from './engine/outfit.js';
import { loadSheet, drawPet } from './sprite.js';
import { perchFor, dropTarget, placedCheck, perchMoved } from './interact.js';

// ---------------------------------------------------------------------------------------------
// Constants

const TEMPLATE_URL = 'static/template-pet.png';
const TEMPLATE_ACTIONS = Object.freeze({
  idle: [0, 1, 2, 3],
  blink: [4],
  walk: [5, 6, 7, 8, 9, 10],
  happy: [11, 12, 13],
  pet: [14, 15],
  eat: [16, 17],
  sleep: [18, 19],
  sad: [20, 21],
  lie: [22, 23],
});

const SIZE_UNITS = Object.freeze({ small: 1.5, medium: 2, large: 2.5 });
const DEFAULT_UNIT = SIZE_UNITS.medium;
const WALK_SPEED = 0.55;
const WALK_FRAME_MS = 170;
const WALK_MS = [2500, 6000];
const IDLE_MS = [7000, 16000];
const REST_MS = [18000, 45000];
const WALK_CHANCE = 0.3;
const REST_CHANCE = 0.25;
const EXTRA_CHANCE = 0.55;
const TURN_CHANCE = 0.4;
const QUIET_KEYS = new Set(['idle', 'sit', 'lie']);

const BOX_BOTTOM_GAP = 4;
const HIT_MARGIN = 8;
const START_OFFSET = 80;
const MOVE_THROTTLE_MS = 33;
const LAND_STEP_MS = 60;
const AIR_LIMIT_MS = 5000;
const MIN_FRAME_MS = 80;
const DEFAULT_FRAME_MS = 300;

const DRAG_START_PX = 6;
const DOUBLE_TAP_MS = 260;
// The pet pretends to hang from the pointer this high while held.
const HELD_LIFT = 10;
// A landing this soft is a slide along the ground, not worth a squash.
const SQUASH_IMPACT = 2;

const WINDOW_CHECK_MS = 400;
const SCREEN_CHECK_MS = 5000;
const AREA_CHECK_MS = 30000;
const CANDIDATE_MS = 500;
const FOLLOW_LIMIT = 60;
const STAND_TOLERANCE = 4;
const VIDEO_INSET = 6;
const HIDE_SHARE = 0.55;
const BUBBLE_ABOVE_BOX = 16;
const FALL_HINT = '哎呀，掉下来了';
const FALL_HINT_MS = 1800;

const FLOOR = Object.freeze({ kind: 'floor' });

// Local preferences, shared with the other windows through local storage.
const STORE = Object.freeze({
  seen: 'mv-desktop-seen',
  dnd: 'mv-desktop-dnd-until',
  size: 'mv-desktop-size',
  roam: 'mv-desktop-roam',
  hideBusy: 'mv-desktop-hide-busy',
  x: 'mv-desktop-x',
  perch: 'mv-desktop-perch',
  visitors: 'mv-desktop-visitors',
  need: 'mv-desktop-need',
  needCount: 'mv-desktop-need-count',
  touchedAt: 'mv-desktop-touched-at',
  visitorSeen: 'mv-desktop-visitor-seen',
  skipVersion: 'mv-desktop-skip-version',
  snooze: 'mv-desktop-update-snooze',
  autoUpdate: 'mv-desktop-auto-update',
  tips: 'mv-desktop-tips',
});

// ---------------------------------------------------------------------------------------------
// Elements

const canvas = document.getElementById('pet');
const ctx = canvas.getContext('2d');
const markEl = document.getElementById('mark');
const bubbleEl = document.getElementById('bubble');
const cardEl = document.getElementById('card');

// ---------------------------------------------------------------------------------------------
// Module state shared by the script's features

let bound = false;
let session = null;
let pet = null;
let choreo = null;
let manifest = null;
let actions = TEMPLATE_ACTIONS;
let equipped = {};
let outfits = new Map();
let sheet = null;
let area = { x: 0, y: 0, width: 1440, height: 860, scale: 1, monitor: '' };
let winX = 0;
let winY = 0;
let dir = 1;
let mode = 'idle';
let play = resolve(null, TEMPLATE_ACTIONS, 'idle', 0);
let playStart = 0;
let modeUntil = 0;
let perch = FLOOR;
let body = null;
const swing = swingNew();
let landPlay = [];
let landStart = 0;
let lastImpact = 0;
let airSince = 0;
let dragging = false;
let ball = null;
let busyScreen = false;
let locked = false;
let bubbleTimer = 0;
let chatNotice = null;
let lastFullSync = 0;
let skipFront = 0;
let lastFrontId = 0;
let candidate = null;
let watchWith = 0;
let perchPausedUntil = 0;
let heldVisits = [];
let updateInfo = null;
let updateForced = false;
let signShown = false;

// Private to the core: the last idle extra, throttling, change detection.
let lastExtra = '';
let lastMoveAt = -Infinity;
let lastHitsKey = '';
let lastPicture = null;
let lastFault = '';
let bubbleWant = 0;

// Drag state.
let dragMoved = false;
let dragOffX = 0;
let dragOffY = 0;
let lastSX = 0;
let lastSY = 0;
let dxFrame = 0;
let dyFrame = 0;
let tapTimer = 0;

// ---------------------------------------------------------------------------------------------
// Storage and small helpers

function store(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function save(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A preference that cannot be written is simply not remembered.
  }
}

const isOn = (key) => store(key) !== '0';
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
const between = (range) => range[0] + Math.random() * (range[1] - range[0]);
const isWindowPerch = (p) => Boolean(p) && p.kind === 'window';
const isPlaced = (p) => isWindowPerch(p) && p.placed === true;
const petSleeps = () => Boolean(pet) && pet.sleeping === true;

function esc(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function isArea(a) {
  return Boolean(a) && typeof a === 'object'
    && [a.x, a.y, a.width, a.height].every(Number.isFinite) && a.width > 0 && a.height > 0;
}

function logFault(where, err) {
  const text = `${where} failed: ${err && err.message ? err.message : String(err)}`;
  // A fault that repeats every frame is written once, not sixty times a second.
  if (text === lastFault) return;
  lastFault = text;
  native.log(text);
}

// ---------------------------------------------------------------------------------------------
// Geometry, in logical pixels; functions so a changed size setting applies at the next frame.

function unit() {
  const size = store(STORE.size) ?? 'medium';
  return Object.hasOwn(SIZE_UNITS, size) ? SIZE_UNITS[size] : DEFAULT_UNIT;
}
const boxW = () => FRAME_W * unit();
const boxH = () => FRAME_H * unit();
const boxX = () => Math.round((canvas.clientWidth - boxW()) / 2);
const boxY = () => canvas.clientHeight - boxH() - BOX_BOTTOM_GAP;

function floorY() {
  if (isWindowPerch(perch)) return perch.top - window.innerHeight + BOX_BOTTOM_GAP;
  return area.y + area.height - window.innerHeight;
}

function minX() {
  return (isWindowPerch(perch) ? perch.left : area.x) - boxX();
}

function maxX() {
  return (isWindowPerch(perch) ? perch.right : area.x + area.width) - boxX() - boxW();
}

function inHitBox(x, y) {
  return x >= boxX() - HIT_MARGIN && x <= boxX() + boxW() + HIT_MARGIN
    && y >= boxY() - HIT_MARGIN && y <= boxY() + boxH();
}

// ---------------------------------------------------------------------------------------------
// Modes

function dndUntil() {
  const until = Number(store(STORE.dnd));
  return Number.isFinite(until) ? until : 0;
}

function quietNow() {
  return dndUntil() > Date.now() || busyScreen;
}

function emotionKey() {
  return (pet && pet.emotion && pet.emotion.key) || 'calm';
}

function canPlay() {
  return !['held', 'air', 'hide', 'leaving', 'away'].includes(mode);
}

function clearMark() {
  markEl.className = 'mark';
  markEl.textContent = '';
}

function setPlay(key, ms) {
  play = resolve(choreo, actions, key, ms);
  // A leftover "z Z" never survives an action outside the sleep mode.
  if (mode !== 'sleep' && markEl.textContent) clearMark();
  const sleeping = pet ? String(pet.sleeping === true) : '-';
  native.log(`play mode=${mode} key=${key}->${play.key} frames=${play.frames} ms=${Math.round(play.ms)} sleeping=${sleeping}`);
  playStart = performance.now();
  modeUntil = play.ms > 0 ? playStart + play.ms : 0;
}

function hasFrames(key) {
  return Array.isArray(actions[key]) && actions[key].length > 0;
}

function startWalk() {
  // Never walk away from a video the pet keeps company with, nor from an open card.
  if ((isWindowPerch(perch) && perch.video) || !cardEl.hidden) {
    startIdle();
    return;
  }
  mode = 'walk';
  setPlay('walk', 0);
  modeUntil = performance.now() + between(WALK_MS);
}

function startIdle() {
  mode = 'idle';
  if (isWindowPerch(perch) && perch.video && hasFrames('lie')) {
    setPlay('lie', between(REST_MS));
    return;
  }
  const roll = Math.random();
  const rest = ['sit', 'lie'].filter(hasFrames);
  if (roll < REST_CHANCE && rest.length > 0) {
    setPlay(rest[Math.floor(Math.random() * rest.length)], between(REST_MS));
    return;
  }
  let extra = roll < EXTRA_CHANCE ? pickIdle(choreo, emotionKey()) : '';
  if (extra === lastExtra) extra = '';
  lastExtra = extra;
  if (extra) setPlay(extra, -1);
  else setPlay('idle', between(IDLE_MS));
}

function react(key) {
  if (!canPlay()) return;
  mode = 'react';
  setPlay(key, -1);
}

function sleep() {
  mode = 'sleep';
  setPlay('sleep', 0);
  markEl.className = 'mark sleep';
  markEl.textContent = 'z Z';
  markEl.style.left = `${boxX() + boxW() * 0.72}px`;
  markEl.style.top = `${boxY() + boxH() * 0.18}px`;
}

function takeOff(newBody) {
  body = newBody;
  mode = 'air';
  airSince = performance.now();
  // The largest contact of this fall decides the landing, so it starts from nothing.
  lastImpact = 0;
  setPlay('happy', 0);
}

function startLanding(level, at = performance.now()) {
  landPlay = landSteps(level);
  landStart = at;
}

// ---------------------------------------------------------------------------------------------
// The window

function moveWindow(x, y, force = false) {
  winX = x;
  winY = y;
  if (!bubbleEl.hidden) fitBubble();
  const at = performance.now();
  if (!force && at - lastMoveAt < MOVE_THROTTLE_MS) return;
  lastMoveAt = at;
  native.movePet(Math.round(winX), Math.round(winY)).catch(() => {});
}

async function refreshArea() {
  try {
    const next = await native.workArea();
    if (isArea(next)) area = next;
  } catch {
    // The last known work area stays until the next check.
  }
}

function reportHits() {
  const rects = [];
  // An undrawn pet (away, or no sheet loaded yet) must not swallow clicks.
  if (mode !== 'away' && sheet) {
    rects.push({ x: boxX() - HIT_MARGIN, y: boxY() - HIT_MARGIN, w: boxW() + 2 * HIT_MARGIN, h: boxH() + HIT_MARGIN });
  }
  for (const el of [bubbleEl, cardEl]) {
    if (el.hidden) continue;
    const b = el.getBoundingClientRect();
    rects.push({ x: Math.floor(b.left), y: Math.floor(b.top), w: Math.ceil(b.width), h: Math.ceil(b.height) });
  }
  const key = JSON.stringify(rects);
  if (key === lastHitsKey) return;
  lastHitsKey = key;
  native.setHitRects(rects).catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// Bubble and card primitives the pet's own moves need

function hideBubble() {
  bubbleEl.hidden = true;
  clearTimeout(bubbleTimer);
  bubbleTimer = 0;
}

function hideCard() {
  cardEl.hidden = true;
  cardEl.className = 'pcard';
  chatNotice = null;
}

function bubbleAt(px) {
  bubbleWant = px;
  bubbleEl.style.bottom = `${px}px`;
  // Measured once the caller has shown it.
  setTimeout(fitBubble, 0);
}

function fitBubble() {
  if (bubbleEl.hidden || !bubbleWant) return;
  const room = winY + window.innerHeight - area.y - bubbleEl.offsetHeight - 4;
  const bottom = `${Math.max(4, Math.min(bubbleWant, room))}px`;
  if (bubbleEl.style.bottom !== bottom) bubbleEl.style.bottom = bottom;
}

function showHint(text, ms = 0) {
  bubbleEl.className = 'bubble mini';
  bubbleEl.innerHTML = `<div class="tx">${esc(text)}</div>`;
  bubbleAt(boxH() + BUBBLE_ABOVE_BOX);
  bubbleEl.hidden = false;
  signShown = false;
  if (ms > 0) {
    clearTimeout(bubbleTimer);
    bubbleTimer = setTimeout(hideBubble, ms);
  }
}

// ---------------------------------------------------------------------------------------------
// Main loop

function walkStep(now) {
  if (petSleeps()) {
    sleep();
    return;
  }
  if (!isOn(STORE.roam)) {
    startIdle();
    return;
  }
  let nx = winX + WALK_SPEED * dir;
  if (nx <= minX() || nx >= maxX()) {
    dir = -dir;
    nx = clamp(nx, minX(), maxX());
    startIdle();
  }
  moveWindow(nx, floorY());
  if (mode === 'walk' && now >= modeUntil) startIdle();
}

function idleStep(now) {
  if (!modeUntil || now < modeUntil) return;
  if (petSleeps() || dndUntil() > Date.now()) {
    sleep();
    return;
  }
  const quiet = QUIET_KEYS.has(play.key);
  if (quiet && Math.random() < WALK_CHANCE && isOn(STORE.roam)) {
    if (Math.random() < TURN_CHANCE) dir = -dir;
    startWalk();
  } else if (!quiet) {
    mode = 'idle';
    setPlay('idle', between(IDLE_MS));
  } else {
    startIdle();
  }
}

function airFallback() {
  body = null;
  moveWindow(winX, floorY(), true);
  mode = 'idle';
  native.log('air fallback');
  react('happy');
}

function airStep(now) {
  if (!body || now - airSince > AIR_LIMIT_MS) {
    airFallback();
    return;
  }
  const res = bodyStep(body);
  moveWindow(body.x, floorY() - body.lift, true);
  if (res.landed && res.impact > SQUASH_IMPACT) {
    startLanding(impactLevel(res.impact), now);
    lastImpact = Math.max(lastImpact, res.impact);
  }
  if (res.settled) {
    body = null;
    save(STORE.x, String(Math.round(winX)));
    mode = 'idle';
    native.log(`landed impact=${lastImpact.toFixed(1)}`);
    react(impactLevel(lastImpact) === 'crash' ? 'shake' : 'happy');
    lastImpact = 0;
  }
}

function modeStep(now) {
  switch (mode) {
    case 'walk': walkStep(now); break;
    case 'idle':
    case 'react': idleStep(now); break;
    case 'held': swingStep(swing); break;
    case 'air': airStep(now); break;
    default: break;
  }
}

function tick(now) {
  // One bad value must never freeze the pet: each stage is guarded and the next frame always comes.
  try {
    modeStep(now);
  } catch (err) {
    logFault('step', err);
  }
  try {
    render(now);
  } catch (err) {
    logFault('render', err);
  }
  try {
    reportHits();
  } catch (err) {
    logFault('hit report', err);
  }
  scheduleTick();
}

function scheduleTick() {
  const delay = frameDelay();
  if (delay <= 0) {
    requestAnimationFrame(tick);
    return;
  }
  // A slow frame needs no display sync: each animation frame wakes the engine's whole rendering
  // update, which costs more than the tick itself. performance.now() is the frame stamp's clock.
  setTimeout(() => tick(performance.now()), delay);
}

function hasMotionSteps(p) {
  return Array.isArray(p.steps) && p.steps.length >= 6 && p.stepMs > 0;
}

function frameDelay() {
  if (locked || document.hidden) return 1000;
  if (mode === 'away') return 500;
  if (dragging || ['walk', 'air', 'held', 'fetch', 'leaving'].includes(mode) || landPlay.length > 0) return 0;
  if (hasMotionSteps(play)) return Math.max(30, Math.floor(play.stepMs / 2));
  if (mode === 'sleep' || mode === 'hide') return 250;
  return 90;
}

function frameNow(now) {
  const list = [actions[play.frames], actions.idle].find((l) => Array.isArray(l) && l.length > 0) || [0];
  const interval = mode === 'walk' && play.frames === 'walk'
    ? Math.max(WALK_FRAME_MS, play.interval)
    : Math.max(MIN_FRAME_MS, play.interval > 0 ? play.interval : DEFAULT_FRAME_MS);
  const elapsed = Math.max(0, now - playStart);
  return list[Math.floor(elapsed / interval) % list.length];
}

function drawBall(x, y) {
  const radius = 3.5 * unit();
  if (x < -radius || x > window.innerWidth + radius) return;
  inkRect(x - radius - 1, y - radius - 1, 2 * radius + 2, 2 * radius + 2);
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fillStyle = '#e8553f';
  ctx.fill();
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = '#2b2730';
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(x, y, radius * 0.62, -0.6, 0.9);
  ctx.lineWidth = 1;
  ctx.strokeStyle = '#fff';
  ctx.stroke();
}

// What the canvas would show now, or null for an empty canvas.
function pictureAt(now) {
  if (!sheet || mode === 'away') return null;
  const u = unit();
  let dx = 0;
  let dy = 0;
  let r = 0;
  let sx = 1;
  let sy = 1;
  let ox = 0.5;
  let oy = 1;
  let flip = dir < 0;
  if (hasMotionSteps(play)) {
    const i = Math.floor(Math.max(0, now - playStart) / play.stepMs) % motionStepCount(play.steps);
    const t = motionStep(play.steps, i, flip);
    dx = t.dx * u;
    dy = t.dy * u;
    r = t.r;
    sx = t.sx;
    sy = t.sy;
    if (t.turned) flip = !flip;
  }
  if (landPlay.length >= 6) {
    const i = Math.floor(Math.max(0, now - landStart) / LAND_STEP_MS);
    if (i >= motionStepCount(landPlay)) {
      landPlay = [];
    } else {
      const t = motionStep(landPlay, i, flip);
      sx *= t.sx;
      sy *= t.sy;
      dx += t.dx * u;
      r += t.r;
    }
  }
  if (mode === 'held' || mode === 'air') {
    const held = mode === 'held';
    const a = airTransform(held, swing.angle, held ? HELD_LIFT : (body ? body.lift : 0), body ? body.vx : 0);
    r += a.r;
    sx *= a.sx;
    sy *= a.sy;
    ox = a.ox;
    oy = a.oy;
  }
  let ballAt = null;
  if (ball) {
    ballAt = ball.carried
      ? [boxX() + boxW() * (dir > 0 ? 0.86 : 0.14), boxY() + boxH() * 0.55]
      : [ball.x - winX, boxY() + boxH() - 3.5 * u - ball.hop];
  }
  return {
    look: [sheet, manifest, equipped, outfits],
    opt: { frame: frameNow(now), unit: u, flip, x: boxX() + dx, y: boxY() + dy, r, sx, sy, ox, oy, alpha: 1 },
    ballAt,
  };
}

function samePicture(a, b) {
  if (a === null || b === null) return a === b;
  if (a.look.some((part, i) => part !== b.look[i])) return false;
  if (Object.keys(a.opt).some((k) => a.opt[k] !== b.opt[k])) return false;
  if (!a.ballAt || !b.ballAt) return a.ballAt === b.ballAt;
  return a.ballAt[0] === b.ballAt[0] && a.ballAt[1] === b.ballAt[1];
}

// The engine repaints only the canvas area a frame touched, so each frame clears just the area the
// one before it inked (device pixels, widened for smoothing at the edges) instead of the window.
const INK_MARGIN = 2;
const noInk = () => ({ left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity });
let inked = noInk();

function inkRect(x, y, w, h) {
  const m = ctx.getTransform();
  for (const [px, py] of [[x, y], [x + w, y], [x, y + h], [x + w, y + h]]) {
    const p = m.transformPoint({ x: px, y: py });
    inked.left = Math.min(inked.left, Math.floor(p.x) - INK_MARGIN);
    inked.top = Math.min(inked.top, Math.floor(p.y) - INK_MARGIN);
    inked.right = Math.max(inked.right, Math.ceil(p.x) + INK_MARGIN);
    inked.bottom = Math.max(inked.bottom, Math.ceil(p.y) + INK_MARGIN);
  }
}

// The drawing context as the sprite code sees it: every picture it draws is noted in `inked`.
const inkingCtx = new Proxy(ctx, {
  get(target, key) {
    if (key === 'drawImage') {
      return (img, ...rest) => {
        const [x, y, w, h] = rest.length >= 8 ? rest.slice(4) : rest;
        inkRect(x, y, w ?? (img.naturalWidth || img.width), h ?? (img.naturalHeight || img.height));
        target.drawImage(img, ...rest);
      };
    }
    const value = Reflect.get(target, key, target);
    return typeof value === 'function' ? value.bind(target) : value;
  },
  set(target, key, value) {
    return Reflect.set(target, key, value, target);
  },
});

function render(now) {
  const dpr = window.devicePixelRatio || 1;
  const cssW = canvas.clientWidth;
  const cssH = canvas.clientHeight;
  let resized = false;
  if (canvas.width !== Math.round(cssW * dpr) || canvas.height !== Math.round(cssH * dpr)) {
    canvas.width = Math.round(cssW * dpr);
    canvas.height = Math.round(cssH * dpr);
    resized = true;
  }
  const picture = pictureAt(now);
  // Painting is what costs; an unchanged picture is left as it is.
  if (!resized && samePicture(picture, lastPicture)) return;
  lastPicture = picture;
  // Setting the pixel size has already emptied the canvas.
  if (!resized && inked.right > inked.left) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(inked.left, inked.top, inked.right - inked.left, inked.bottom - inked.top);
  }
  inked = noInk();
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  if (!picture) return;
  drawPet(inkingCtx, sheet, picture.opt, manifest, equipped, outfits);
  if (picture.ballAt) drawBall(picture.ballAt[0], picture.ballAt[1]);
}

// ---------------------------------------------------------------------------------------------
// Drag, throw and tap

function isSecondary(e) {
  return e.button !== 0 || e.ctrlKey;
}

function cancelTap() {
  clearTimeout(tapTimer);
  tapTimer = 0;
}

function onMenuTrigger(x, y) {
  if (dragging) return;
  if (x < boxX() - HIT_MARGIN || x > boxX() + boxW() + HIT_MARGIN || y < boxY() - HIT_MARGIN) return;
  cancelTap();
}

function onPointerDown(e) {
  if (isSecondary(e)) {
    // Control-click is the one-button menu click; this platform sends no context menu for it.
    if (e.button === 0 && e.ctrlKey) onMenuTrigger(e.clientX, e.clientY);
    return;
  }
  if (!inHitBox(e.clientX, e.clientY)) return;
  dragging = true;
  dragMoved = false;
  dragOffX = e.screenX - winX;
  dragOffY = e.screenY - winY;
  lastSX = e.screenX;
  lastSY = e.screenY;
  try {
    canvas.setPointerCapture(e.pointerId);
  } catch {
    // Without capture the native release event still ends the drag.
  }
  native.petDrag(true).catch(() => {});
}

function onDragMove(e) {
  if (!dragging) return;
  if (!dragMoved) {
    // A tap may jitter a little before it counts as a drag.
    if (Math.abs(e.screenX - lastSX) + Math.abs(e.screenY - lastSY) < DRAG_START_PX) return;
    dragMoved = true;
    mode = 'held';
    setPlay('pet', 0);
    hideCard();
    ball = null;
    skipFront = isWindowPerch(perch) ? perch.id : lastFrontId;
    perch = FLOOR;
  }
  dxFrame = e.screenX - lastSX;
  dyFrame = e.screenY - lastSY;
  lastSX = e.screenX;
  lastSY = e.screenY;
  swingDrive(swing, dxFrame);
  moveWindow(e.screenX - dragOffX, Math.min(floorY(), e.screenY - dragOffY), true);
}

async function finishDrag() {
  if (!dragging) return;
  dragging = false;
  native.petDrag(false).catch(() => {});
  if (!dragMoved) {
    tapOrDouble();
    return;
  }
  await refreshArea();
  let list = [];
  try {
    const got = await native.windowList();
    if (Array.isArray(got)) list = got;
  } catch {
    // No window list: the release is an ordinary throw.
  }
  // A new press, or the full-screen check, has taken the pet meanwhile.
  if (dragging || mode !== 'held') return;
  const box = { w: boxW(), h: boxH() };
  const target = dropTarget(list, winX + boxX() + boxW() / 2, winY + window.innerHeight - BOX_BOTTOM_GAP, area, box);
  if (target) {
    perch = target;
    skipFront = 0;
    candidate = null;
    const x = clamp(winX, minX(), maxX());
    const lift = floorY() - winY;
    if (lift > STAND_TOLERANCE) {
      takeOff(bodyNew(x, lift, 0, 0, minX(), maxX()));
    } else {
      moveWindow(x, floorY(), true);
      startLanding('soft');
      mode = 'idle';
      react('happy');
    }
    return;
  }
  const [vx, vy] = throwVelocity(dxFrame, -dyFrame);
  takeOff(bodyNew(winX, Math.max(0, floorY() - winY), vx, vy, minX(), maxX()));
}

function tapOrDouble() {
  if (tapTimer) {
    // A second tap: the first tap's own action never happens.
    cancelTap();
    return;
  }
  tapTimer = setTimeout(() => {
    tapTimer = 0;
    onTap();
  }, DOUBLE_TAP_MS);
}

function onTap() {
  if (!bound) {
    native.openWindow('bind').catch(() => {});
    return;
  }
  if (!cardEl.hidden) hideCard();
}

function onContextMenu(e) {
  e.preventDefault();
  onMenuTrigger(e.clientX, e.clientY);
}

// ---------------------------------------------------------------------------------------------
// Standing on windows and watching the screen

const petBox = () => ({ w: boxW(), h: boxH() });

// After a wait: may the window checks still act on what they found?
const checksMayAct = () => !dragging && canPlay();

function followPerch(next) {
  const dx = next.left - perch.left;
  perch = next;
  moveWindow(clamp(winX + dx, minX(), maxX()), floorY(), true);
}

function fall(say) {
  perch = FLOOR;
  const lift = floorY() - winY;
  const x = clamp(winX, minX(), maxX());
  if (lift <= STAND_TOLERANCE) {
    moveWindow(x, floorY(), true);
    return;
  }
  takeOff(bodyNew(x, lift, 0, 0, minX(), maxX()));
  if (say && !quietNow() && bubbleEl.hidden) showHint(FALL_HINT, FALL_HINT_MS);
}

function jumpTo(next) {
  if (!isWindowPerch(next)) return;
  perch = next;
  const x = next.video ? maxX() - VIDEO_INSET : clamp(winX, minX(), maxX());
  const lift = floorY() - winY;
  if (lift > STAND_TOLERANCE) {
    takeOff(bodyNew(x, lift, 0, 0, minX(), maxX()));
    return;
  }
  moveWindow(x, floorY(), true);
  startLanding('soft');
  if (next.video) startIdle();
  else react('happy');
}

function applyPerchMove(next) {
  const moved = perchMoved(perch, next);
  if (moved === 0) perch = next;
  else if (moved < FOLLOW_LIMIT) followPerch(next);
  else fall(true);
}

async function watchPlaced() {
  let list;
  try {
    list = await native.windowList();
  } catch {
    return;
  }
  if (!checksMayAct() || !isPlaced(perch)) return;
  const r = placedCheck(Array.isArray(list) ? list : [], perch, winX + boxX() + boxW() / 2, area);
  if (r.state !== 'ok') fall(true);
  else applyPerchMove(r.next);
}

function outsideArea(x, y, a) {
  return x < a.x || x > a.x + a.width || y < a.y || y > a.y + a.height;
}

async function watchWindow() {
  if (dragging || ['held', 'air', 'hide', 'fetch', 'leaving', 'away'].includes(mode)) return;
  if (isPlaced(perch)) {
    await watchPlaced();
    return;
  }
  if (!isOn(STORE.perch) || Date.now() < perchPausedUntil) {
    if (isWindowPerch(perch)) fall(false);
    return;
  }
  let front;
  try {
    front = await native.frontWindow();
  } catch {
    return;
  }
  if (!checksMayAct() || isPlaced(perch)) return;
  lastFrontId = front ? front.id : 0;
  if (skipFront && skipFront !== lastFrontId) skipFront = 0;
  let nextArea = area;
  if (front && !front.fullscreen) {
    const px = front.x + front.width / 2;
    const py = front.y + 10;
    if (outsideArea(px, py, area)) {
      try {
        const other = await native.monitorAreaAt(px, py);
        if (isArea(other)) nextArea = other;
      } catch {
        // The current work area stays for this decision.
      }
      if (!checksMayAct() || isPlaced(perch)) return;
    }
  }
  if (watchWith && (!front || front.id !== watchWith)) watchWith = 0;
  const next = perchFor(front, nextArea, petBox());
  if (isWindowPerch(next) && next.id === watchWith) next.video = true;
  if (!isWindowPerch(next)) {
    candidate = null;
    if (isWindowPerch(perch)) fall(true);
    return;
  }
  if (isWindowPerch(perch) && perch.id === next.id) {
    if (Boolean(perch.video) !== Boolean(next.video)) jumpTo(next);
    else applyPerchMove(next);
    return;
  }
  if (mode === 'sleep' || !cardEl.hidden || next.id === skipFront) return;
  const now = Date.now();
  if (!candidate || candidate.id !== next.id) {
    candidate = { id: next.id, since: now };
    return;
  }
  if (now - candidate.since < CANDIDATE_MS) return;
  candidate = null;
  if (nextArea !== area) area = nextArea;
  jumpTo(next);
}

async function watchScreen() {
  let busy;
  try {
    locked = (await native.screenLocked()) === true;
    busy = (await native.foregroundBusy()) === true;
  } catch {
    return;
  }
  // Hiding mid-drag would leave the pet wherever the pointer drops it; the next check applies it.
  if (dragging || busy === busyScreen || !isOn(STORE.hideBusy)) return;
  busyScreen = busy;
  if (busy) {
    mode = 'hide';
    setPlay('lie', 0);
    hideBubble();
    hideCard();
    moveWindow(maxX() + boxW() * HIDE_SHARE, floorY(), true);
  } else if (mode === 'hide') {
    moveWindow(maxX(), floorY(), true);
    startIdle();
  }
}

// ---------------------------------------------------------------------------------------------
// Start

async function useTemplateLook() {
  manifest = null;
  actions = TEMPLATE_ACTIONS;
  equipped = {};
  outfits = new Map();
  sheet = await loadSheet(null, TEMPLATE_URL);
}

function every(ms, check, name) {
  setInterval(() => {
    check().catch((err) => logFault(name, err));
  }, ms);
}

async function boot() {
  await refreshArea();
  const storedX = store(STORE.x);
  const x = storedX !== null && storedX.trim() !== '' ? Number(storedX) : NaN;
  winX = Number.isFinite(x) ? clamp(x, minX(), maxX()) : area.x + area.width - window.innerWidth - START_OFFSET;
  moveWindow(winX, floorY(), true);
  if (!sheet) {
    // Nothing of the user's to show yet: the template pet keeps the desktop company.
    try {
      await useTemplateLook();
    } catch (err) {
      logFault('template load', err);
    }
  }
  if (dndUntil() > Date.now() || petSleeps()) sleep();
  else startIdle();
  requestAnimationFrame(tick);
  every(SCREEN_CHECK_MS, watchScreen, 'screen check');
  every(AREA_CHECK_MS, refreshArea, 'work area');
  every(WINDOW_CHECK_MS, watchWindow, 'window check');
  native.updateAutoSet(isOn(STORE.autoUpdate)).catch(() => {});
}

canvas.addEventListener('pointerdown', onPointerDown);
canvas.addEventListener('pointermove', onDragMove);
canvas.addEventListener('pointerup', finishDrag);
canvas.addEventListener('pointercancel', finishDrag);
canvas.addEventListener('lostpointercapture', finishDrag);
canvas.addEventListener('contextmenu', onContextMenu);
native.listen('pet-mouse-up', () => {
  if (dragging) native.log('drag end by native mouse-up');
  finishDrag();
}).catch((err) => logFault('listen pet-mouse-up', err));

globalThis.__petDebug = () => ({
  mode,
  key: play.key,
  sleeping: pet ? pet.sleeping === true : null,
  x: Math.round(winX),
  y: Math.round(winY),
  perch: perch.kind,
});

boot().catch((err) => logFault('start', err));
