// The pet's behaviour on the desktop: its modes, the main loop that advances and draws it,
// moving the window, the clickable areas, handling with the mouse and standing on windows, and
// its life with the user's account: session, sync, notices, bubbles, the card, chat and the tray;
// play with the user (menu, strokes, ball, need hints), visitors and the pet's outings.
// Everything runs on the page's one script thread; continuations re-check state after awaits.

import { native } from './native.js';
import {
  esc, text as textOf, numberOf, finiteOr, numberText, clockText, classPart,
} from './markup.js';
import { resolve, pickIdle, motionStep, motionStepCount } from './engine/choreo.js';
import {
  swingNew, swingDrive, swingStep, throwVelocity, bodyNew, bodyStep, impactLevel, landSteps, airTransform,
} from './engine/physics.js';
import { FRAME_W, FRAME_H } from './engine/outfit.js';
import { standArea, standRange, placeOverlays } from './engine/fit.js';
import { framePeriodOf, framesDue, frameAtOrAfter, nextBoundary, planWalkMoves, restWake, walkWake } from './engine/pace.js';
import { loadSheet, loadOutfits, drawPet } from './sprite.js';
import {
  perchFor, dropTarget, placedCheck, perchMoved, tonight, noteLines,
  strokeNew, strokeFeed, todayKey, dailyCount, dailyBump, needHint, actText, visitorOnce,
} from './interact.js';
import { mustUpdate } from './version.js';
import {
  BUBBLE_MS, TAKE_MAX, queueNew, accept, release, close, openIds, summary, inQuiet, countOf, newestFirst, morningAfter,
} from './notices.js';
import {
  api, hasToken, keychainDenied, clientMsgId, cutUnits, syncFits, SESSION_REVOKED_EVENT, SITE_ORIGIN,
} from './api.js';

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
// How far ahead a walk hands its moves to the shell in one call.
const PLAN_AHEAD_MS = 250;
// The longest a resting pet's loop sleeps: what changes its picture wakes the loop itself, so
// this only bounds what nothing announces.
const REST_WAKE_MS = 500;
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
const WINDOW_ANSWER_MAX_MS = 5000;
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

// The service's sleep flag changes with the time of day, not the fingerprint: only full syncs carry it.
const STATE_REFRESH_MS = 120000;
const POLL_S = 10;
const IDLE_POLL_S = 60;
// A bad session record must never turn the sync into a request storm.
const MIN_POLL_S = 5;
const MAX_TIMER_MS = 2 ** 31 - 1;
const PRESENT_IDLE_S = 120;
const BIND_HINT_EVERY_MS = 1200000;
const DND_HOUR_MS = 3600000;
const CARD_ROWS = 6;
const CARD_ABOVE_BOX = 12;
const BADGE_ABOVE_BOX = 10;
const PERCH_PAUSE_MS = 60000;
// How long the pet waits for guests on their way in, and stays with them at most, should the
// visitor window never say that they have left.
const GUESTS_COMING_MS = 120000;
const GUESTS_STAY_MS = 660000;
const PHONE_DONE_MS = 1600;
const PHONE_FAILED_MS = 2000;
const REPLY_DONE_MS = 1800;
const REPLY_ECHO_MAX = 30;
const READ_BATCH = 40;
const WEB_FAILED_MS = 1800;
const QUICK = Object.freeze(['好的', '马上回你', '晚点说', '👍']);
// Keyed by service strings, so a Map: "constructor" or "__proto__" find nothing.
const ICON = new Map([
  ['chat', '💬'], ['order', '📦'], ['activity', '📅'], ['risk', '⚠️'],
  ['health', '💚'], ['contest', '🏆'], ['social', '❤️'], ['other', '🔔'],
]);
const DEFAULT_ICON = '🔔';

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
let queue = queueNew(readSeen());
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
// Wall-clock ms until which the pet stays where its guests were sent to (0: no guests).
let guestsUntil = 0;
let updateInfo = null;
let updateForced = false;
let signShown = false;
// The version installed in the background ('' while none): only an offer of that version is ready.
let updateReady = '';
let snoozeTimer = 0;

// Service sync: the look last loaded, fingerprint and cursors sent back unchanged, flags.
let appearance = '';
let v = '';
let cursor = 0;
let acursor = 0;
let vcursor = 0;
let syncing = false;
let cursorsTooLong = false;
let syncTimer = 0;
let bindHintTimer = 0;
// One counter for every load of the pet's look, so an older load never lands after a newer one.
let lookGen = 0;

// Bubble and card: which bubble a timer was armed for, which card a late reply may still touch.
let bubbleGen = 0;
let cardGen = 0;
let sending = false;
// A chat reply keeps its id for the same notice and text until it gets through.
let replyDraft = null;

// Private to the core: the last idle extra, throttling, change detection.
let lastExtra = '';
let lastMoveAt = -Infinity;
// The display's frame period, measured at start; the last walking frame counted (null: not walking).
let framePeriod = 1000 / 60;
let walkClock = null;
// The walk's moves the shell has been handed and will make on time, earliest first: { at, x, y }.
let plannedMoves = [];
// The loop's timer while it rests until the next picture (0 otherwise).
let restTimer = 0;
let lastHitsKey = '';
let lastPicture = null;
let lastFault = '';
let bubbleWant = 0;
let markUnit = 0;
// The bubble's and the card's sizes, measured when their content changes.
let bubbleSize = null;
let bubbleTail = '';
let cardSize = null;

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
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const errorText = (err, fallback) => (err && typeof err.message === 'string' && err.message ? err.message : fallback);
const hasClass = (el, name) => el.className.split(/\s+/).includes(name);

function readSeen() {
  try {
    return JSON.parse(store(STORE.seen) ?? '[]');
  } catch {
    return [];
  }
}

function saveSeen() {
  save(STORE.seen, JSON.stringify(queue.seen));
}

// The user's last interaction, which the pet's own initiatives wait on.
function touched() {
  save(STORE.touchedAt, String(Date.now()));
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

// Where the pet stands: its box on its floor and its whole window inside the work area, so that
// what the window shows above it is never cut off by the screen's edge.
const standing = () => standRange(area, isWindowPerch(perch) ? perch : null, window.innerWidth, boxX(), boxW());
const minX = () => standing().lo;
const maxX = () => standing().hi;

// Where the box itself meets the ends of its floor: walking off for an outing and hiding at the
// edge go past these, out of sight.
function reachMinX() {
  return (isWindowPerch(perch) ? perch.left : area.x) - boxX();
}

function reachMaxX() {
  return (isWindowPerch(perch) ? perch.right : area.x + area.width) - boxX() - boxW();
}

// The stretch of a work area the box may stand on with the window inside it.
const standOn = (a) => standArea(a, boxX());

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
  if (dndUntil() > Date.now() || busyScreen) return true;
  const hours = session && session.device && session.device.prefs ? session.device.prefs.quiet : null;
  return Boolean(session) && inQuiet(hours, new Date());
}

function emotionKey() {
  return (pet && pet.emotion && pet.emotion.key) || 'calm';
}

function canPlay() {
  return !['held', 'air', 'hide', 'leaving', 'away'].includes(mode);
}

// Where the marks sit on the pet's box, as shares of its width and height.
const MARK_AT = Object.freeze({ sleep: [0.72, 0.18], love: [0.62, 0.05] });

// Placed for the size the pet is drawn at; a changed size setting places it again.
function placeMark() {
  const [sx, sy] = hasClass(markEl, 'love') ? MARK_AT.love : MARK_AT.sleep;
  markUnit = unit();
  markEl.style.left = `${boxX() + boxW() * sx}px`;
  markEl.style.top = `${boxY() + boxH() * sy}px`;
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
  tickSoon();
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
  showSleepMark();
}

function showSleepMark() {
  markEl.className = 'mark sleep';
  markEl.textContent = 'z Z';
  placeMark();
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

// `at` is the time of the frame the move belongs to.
function moveWindow(x, y, force = false, at = performance.now()) {
  winX = x;
  winY = y;
  // Sizes measured when the content changed: a move costs no layout.
  if (!bubbleEl.hidden || (!cardEl.hidden && mode !== 'air')) placeShown();
  if (!force && at - lastMoveAt < MOVE_THROTTLE_MS) return;
  lastMoveAt = at;
  const [px, py] = [Math.round(winX), Math.round(winY)];
  const planned = plannedMoves[0];
  if (!force && planned && planned.at === at && planned.x === px && planned.y === py) {
    plannedMoves.shift();
    return;
  }
  // Any other move takes the window over: the shell drops what is left of a plan.
  plannedMoves = [];
  native.movePet(px, py).catch(() => {});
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
// Main loop

// Guests stop beside the place they were sent to: walking off would put them over the pet.
const mayRoam = () => isOn(STORE.roam) && Date.now() >= guestsUntil;

function walkStep(now) {
  if (petSleeps()) {
    sleep();
    return;
  }
  if (!mayRoam()) {
    startIdle();
    return;
  }
  let nx = winX + WALK_SPEED * dir;
  if (nx <= minX() || nx >= maxX()) {
    dir = -dir;
    nx = clamp(nx, minX(), maxX());
    startIdle();
  }
  moveWindow(nx, floorY(), false, now);
  if (mode === 'walk' && now >= modeUntil) startIdle();
}

function idleStep(now) {
  if (!modeUntil || now < modeUntil) return;
  if (petSleeps() || dndUntil() > Date.now()) {
    sleep();
    return;
  }
  const quiet = QUIET_KEYS.has(play.key);
  if (quiet && Math.random() < WALK_CHANCE && mayRoam()) {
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
    case 'fetch': fetchStep(now); break;
    case 'leaving': leaveStep(); break;
    default: break;
  }
}

function tick(now) {
  // One bad value must never freeze the pet: each stage is guarded and the next frame always comes.
  // A paced walk draws the picture of the last frame it stepped.
  let frameAt = now;
  try {
    if (walkClock !== null && pacedWalk()) frameAt = walkFrames(now);
    else modeStep(now);
  } catch (err) {
    logFault('step', err);
  }
  try {
    render(frameAt);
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

// A plain walk: nothing but the steps changes from one frame to the next.
const pacedWalk = () => mode === 'walk' && !dragging && landPlay.length === 0;

// Steps the walking frames since the last tick, each at its own frame time; returns the last one's.
function walkFrames(now) {
  for (let n = framesDue(now, walkClock, framePeriod); n > 0 && pacedWalk(); n -= 1) {
    walkClock += framePeriod;
    modeStep(walkClock);
  }
  return walkClock;
}

// Frames until the walk reaches the end of its range.
function stepsToEdge() {
  const room = dir > 0 ? maxX() - winX : winX - minX();
  return Math.ceil(room / WALK_SPEED);
}

// The next moments after t at which the picture changes: the next frame, and the next motion step.
function pictureBoundaries(t) {
  const boundaries = [nextBoundary(t, playStart, frameInterval())];
  if (hasMotionSteps(play)) boundaries.push(nextBoundary(t, playStart, play.stepMs));
  return boundaries;
}

function walkWakeAt() {
  return walkWake({
    clock: walkClock, period: framePeriod, lastMoveAt, moveGap: MOVE_THROTTLE_MS,
    pictureAt: Math.min(...pictureBoundaries(walkClock)), until: modeUntil, stepsToEdge: stepsToEdge(),
  });
}

// Each call across the bridge wakes both processes: the walk's moves until it ends or a little
// way ahead go to the shell at once, and the frames that make them only tick them off. The
// frames where the walk ends (its time up, its range's end, or the frame before it, which the
// rounding of the sums may make the end) make their own moves.
function planWalk(now) {
  const ends = [walkClock + (stepsToEdge() - 1) * framePeriod, walkClock + PLAN_AHEAD_MS];
  if (modeUntil > 0) ends.push(frameAtOrAfter(modeUntil, walkClock, framePeriod));
  const moves = planWalkMoves({
    clock: walkClock, period: framePeriod, x: winX, step: WALK_SPEED * dir,
    lastMoveAt, moveGap: MOVE_THROTTLE_MS, end: Math.min(...ends),
  });
  if (moves.length === 0) return;
  const y = Math.round(floorY());
  const plan = moves.map((m) => ({ ...m, y }));
  plannedMoves = plan;
  native.movePetPlan(plan.map((m) => [Math.max(0, m.at - now), m.x, y])).catch(() => {
    // Not made: the frames send their moves themselves.
    if (plannedMoves === plan) plannedMoves = [];
  });
}

// A plan the walk left early (a drag, a tap, sleep) must not carry the window on: it goes back
// to where the pet is.
function dropWalkPlan() {
  if (plannedMoves.length === 0) return;
  plannedMoves = [];
  native.movePet(Math.round(winX), Math.round(winY)).catch(() => {});
}

function scheduleTick() {
  const delay = frameDelay();
  const now = performance.now();
  if (delay <= 0 && pacedWalk()) {
    // Frames that show nothing new are not woken for (see pace.js).
    if (walkClock === null) walkClock = now;
    if (plannedMoves.length === 0) planWalk(now);
    tickAt(walkWakeAt());
    return;
  }
  walkClock = null;
  dropWalkPlan();
  if (delay <= 0) {
    requestAnimationFrame(tick);
    return;
  }
  // A slow frame needs no display sync: each animation frame wakes the engine's whole rendering
  // update, which costs more than the tick itself.
  if (resting()) {
    restTimer = tickAt(restWakeAt(now));
    return;
  }
  tickAt(now + delay);
}

// performance.now() is the frame stamp's clock.
function tickAt(t) {
  return setTimeout(() => {
    restTimer = 0;
    tick(performance.now());
  }, Math.max(0, t - performance.now()));
}

// A pet at rest without a card: only its pictures and the end of what it does change anything
// by themselves; everything else wakes the loop (tickSoon).
const resting = () => ['idle', 'react', 'sleep', 'hide'].includes(mode) && !locked && !document.hidden
  && cardEl.hidden;

function restWakeAt(now) {
  return restWake({ now, boundaries: pictureBoundaries(now), until: modeUntil, latest: now + REST_WAKE_MS });
}

// Something outside the loop changed what the pet shows or does: a loop asleep until its next
// picture looks at once instead.
function tickSoon() {
  if (!restTimer) return;
  clearTimeout(restTimer);
  restTimer = 0;
  tickAt(0);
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

function frameInterval() {
  return mode === 'walk' && play.frames === 'walk'
    ? Math.max(WALK_FRAME_MS, play.interval)
    : Math.max(MIN_FRAME_MS, play.interval > 0 ? play.interval : DEFAULT_FRAME_MS);
}

function frameNow(now) {
  const list = [actions[play.frames], actions.idle].find((l) => Array.isArray(l) && l.length > 0) || [0];
  const elapsed = Math.max(0, now - playStart);
  return list[Math.floor(elapsed / frameInterval()) % list.length];
}

// The display's frame period from a few animation frames' stamps.
function measureFramePeriod() {
  const stamps = [];
  const take = (t) => {
    stamps.push(t);
    if (stamps.length < 12) requestAnimationFrame(take);
    else framePeriod = framePeriodOf(stamps);
  };
  requestAnimationFrame(take);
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
  if (picture && markEl.textContent && picture.opt.unit !== markUnit) placeMark();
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
  showMenu();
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
  const target = dropTarget(list, winX + boxX() + boxW() / 2, winY + window.innerHeight - BOX_BOTTOM_GAP, standOn(area), box);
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
    showMenu();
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
  else showCard(pending());
}

// The page's own release events may come too; only the first of them ends the drag.
function onNativeMouseUp() {
  if (!dragging) return;
  native.log('drag end by native mouse-up');
  finishDrag();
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

// The shell tells when the desktop's windows may have changed: until then, a check takes the
// answer it had, without a call across the bridge. Until the page hears the shell, it asks; and
// it asks again after a while all the same, for a change no event announces (a virtual monitor).
let windowsChanges = 0;
let hearsWindowChanges = false;
const windowAnswers = new Map();

async function askWindows(key, ask) {
  const had = windowAnswers.get(key);
  const now = performance.now();
  if (hearsWindowChanges && had && had.seen === windowsChanges && now - had.at < WINDOW_ANSWER_MAX_MS) {
    return had.value;
  }
  const seen = windowsChanges;
  const value = await ask();
  windowAnswers.set(key, { seen, value, at: now });
  return value;
}

async function watchPlaced() {
  let list;
  try {
    list = await askWindows('list', () => native.windowList());
  } catch {
    return;
  }
  if (!checksMayAct() || !isPlaced(perch)) return;
  const r = placedCheck(Array.isArray(list) ? list : [], perch, winX + boxX() + boxW() / 2, standOn(area));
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
    front = await askWindows('front', () => native.frontWindow());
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
  const next = perchFor(front, standOn(nextArea), petBox());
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
  if (busy !== busyScreen && isOn(STORE.hideBusy) && !(busy && dragging)) {
    busyScreen = busy;
    if (busy) {
      mode = 'hide';
      setPlay('lie', 0);
      hideBubble();
      hideCard();
      moveWindow(reachMaxX() + boxW() * HIDE_SHARE, floorY(), true);
    } else {
      // A pet the user dragged out of hiding stays where it was put; what waited comes out all the same.
      if (mode === 'hide' && !dragging) {
        moveWindow(maxX(), floorY(), true);
        startIdle();
      }
      showReleased();
    }
  }
  const until = dndUntil();
  if (until > 0 && until <= Date.now() && mode === 'sleep') setDnd(0);
}


// ---------------------------------------------------------------------------------------------
// Session, pet loading and service sync

// The pet's sprite when it has a manifest to cut it by; otherwise the template is drawn.
function lookOf(p) {
  return p && isObject(p.sprite) && isObject(p.sprite.manifest) ? p.sprite : null;
}

async function loadSession() {
  bound = await hasToken();
  if (!bound && keychainDenied) native.log('keychain denied');
  session = null;
  if (bound) {
    try {
      const got = await api.session();
      session = isObject(got) ? got : null;
    } catch {
      // A revoked session has had its token cleared by now; any other failure keeps the binding.
      bound = await hasToken();
    }
  }
  // A pet that cannot be loaded (a broken sheet) must not cost the tray, the hints or the
  // minimum-version check: they run all the same and the failure is passed on afterwards.
  let petFailure = null;
  try {
    await loadPet();
  } catch (err) {
    petFailure = err;
  }
  await updateTray();
  if (!bound && keychainDenied) {
    showKeychainHint();
  } else if (!bound) {
    showBindHint();
    scheduleBindHint();
  } else {
    hideBubble();
    checkMinVersion();
  }
  if (petFailure) throw petFailure;
}

// Everything of the look is loaded first and taken together, so a failed picture leaves the old
// look and `appearance` as they were, and the next sync carrying the pet tries again.
async function loadPet() {
  const gen = ++lookGen;
  if (!bound) {
    const nextSheet = await loadSheet(null, TEMPLATE_URL);
    if (gen !== lookGen) return;
    pet = null;
    choreo = null;
    takeLook(null, {}, new Map(), nextSheet);
    appearance = 'template';
    return;
  }
  const reply = await api.pet();
  if (gen !== lookGen) return;
  const r = isObject(reply) ? reply : {};
  pet = isObject(r.pet) ? r.pet : null;
  choreo = isObject(r.choreo) ? r.choreo : null;
  const look = lookOf(pet);
  const nextEquipped = look && isObject(pet.equipped) ? pet.equipped : {};
  const [nextOutfits, nextSheet] = await Promise.all([
    look ? loadOutfits(nextEquipped) : new Map(),
    loadSheet(look, TEMPLATE_URL),
  ]);
  if (gen !== lookGen) return;
  takeLook(look ? look.manifest : null, nextEquipped, nextOutfits, nextSheet);
  appearance = textOf(r.appearance_version);
}

function takeLook(nextManifest, nextEquipped, nextOutfits, nextSheet) {
  manifest = nextManifest;
  actions = nextManifest && isObject(nextManifest.actions) ? nextManifest.actions : TEMPLATE_ACTIONS;
  equipped = nextEquipped;
  outfits = nextOutfits;
  sheet = nextSheet;
  tickSoon();
}

function pollMs() {
  const quiet = quietNow();
  const given = session ? numberOf(session[quiet ? 'idle_poll_seconds' : 'poll_seconds']) : NaN;
  const seconds = Number.isFinite(given) && given > 0 ? given : (quiet ? IDLE_POLL_S : POLL_S);
  return Math.min(MAX_TIMER_MS, Math.max(MIN_POLL_S, seconds) * 1000);
}

function schedule() {
  clearTimeout(syncTimer);
  syncTimer = setTimeout(async () => {
    await syncOnce();
    schedule();
  }, pollMs());
}

/** One sync with the service; never fails, never overlaps another. */
async function syncOnce() {
  if (!bound || syncing) return;
  syncing = true;
  try {
    await syncSteps();
  } catch {
    // Network, lock query or tray: the next timer tries again.
  } finally {
    syncing = false;
  }
}

async function syncSteps() {
  locked = (await native.screenLocked()) === true;
  if (locked) return;
  const force = Date.now() - lastFullSync > STATE_REFRESH_MS;
  let idle = 9999;
  try {
    const got = Number(await native.userIdleSeconds());
    if (Number.isFinite(got)) idle = got;
  } catch {
    // Unknown idle time counts as away from the computer.
  }
  const present = idle < PRESENT_IDLE_S && !quietNow() && mode !== 'sleep' && mode !== 'hide';
  const r = await api.sync(force ? '' : v, cursor, acursor, openIds(queue), vcursor, present);
  if (force) lastFullSync = Date.now();
  // Revoked meanwhile (settings window, another reply): nothing of this reply applies any more.
  if (!bound || !isObject(r) || r.changed !== true) return;
  v = textOf(r.v);
  cursor = cursorOr(r.cursor, cursor);
  acursor = cursorOr(r.acursor, acursor);
  const firstVisitSync = vcursor === 0;
  vcursor = cursorOr(r.vcursor, vcursor);
  keepCursorsThatFit();
  // The first sync returns the last hours' visits; they would flood the screen at start.
  if (!firstVisitSync && Array.isArray(r.visitors) && r.visitors.length > 0) receiveVisitors(r.visitors);
  if (Object.hasOwn(r, 'trip')) followTrip(r.trip);
  if (Array.isArray(r.guests) && r.guests.length > 0) receiveGuests(r.guests);
  close(queue, Array.isArray(r.closed) ? r.closed : []);
  await takeSyncedPet(r.pet);
  const quiet = quietNow();
  if (Array.isArray(r.notices) && r.notices.length > TAKE_MAX) native.log(`notices capped: ${r.notices.length} sent, the newest ${TAKE_MAX} taken`);
  const fresh = accept(queue, Array.isArray(r.notices) ? r.notices : [], quiet);
  saveSeen();
  native.log(`sync force=${force} changed=true sleeping=${pet ? String(pet.sleeping === true) : '-'} mode=${mode}`);
  followSleep();
  if (fresh.length > 0 && mode !== 'sleep') showBubble(fresh);
  else if (mode === 'sleep' || quietNow()) showHeldBadge();
  native.log(`notices fresh=${fresh.length} held=${queue.held.length} open=${queue.open.length} quiet=${quiet}`);
  if (queue.open.length === 0 && queue.held.length === 0 && !bubbleEl.hidden && hasClass(bubbleEl, 'mini')
    && bound && !signShown && !updateForced) {
    hideBubble();
  }
  if (fresh.length === 0) maybeNeedHint();
  await updateTray();
}

// A cursor is text or a number; anything else the reply gives counts as none.
const cursorOr = (value, old) => (typeof value === 'string' || Number.isFinite(value) ? value : old);

// Cursors or a fingerprint too long for the request path would stop every later sync: the next
// sync starts over as a full one instead.
function keepCursorsThatFit() {
  if (syncFits(v, cursor, acursor, vcursor)) {
    cursorsTooLong = false;
    return;
  }
  if (!cursorsTooLong) native.log('sync cursors too long for a request: the next sync is a full one');
  cursorsTooLong = true;
  v = '';
  cursor = 0;
  acursor = 0;
  vcursor = 0;
  lastFullSync = 0;
}

// A failed reload keeps the old look and the rest of the reply is still taken in.
async function takeSyncedPet(part) {
  if (!isObject(part)) return;
  const reload = !pet || part.appearance_version !== appearance;
  // Spread, not assignment: a "__proto__" member from the service stays a plain field.
  if (pet) pet = { ...pet, ...part };
  if (!reload) return;
  try {
    await loadPet();
  } catch (err) {
    logFault('pet load', err);
  }
}

function setDnd(until) {
  save(STORE.dnd, String(until));
  if (until > Date.now()) {
    hideBubble();
    // Never asleep in mid-air or under the user's hand: the main loop puts it to sleep once it can.
    if (canPlay() && !dragging) sleep();
  } else if (!petSleeps()) {
    clearMark();
    wake();
  }
  updateTray();
}

function wake() {
  if (mode !== 'sleep') return;
  clearMark();
  startIdle();
  showReleased();
}

// Lets out what waited while the pet was quiet: held notices first, else held visits.
function showReleased() {
  const out = release(queue);
  if (out.length > 0) showBubble(out);
  else showHeldVisits();
}

function followSleep() {
  // Held, falling, hidden or out on a trip, the pet cannot lie down where it is.
  if (!pet || !canPlay()) return;
  if (petSleeps() && mode !== 'sleep') sleep();
  else if (!petSleeps() && mode === 'sleep' && dndUntil() <= Date.now()) wake();
}

function showBindBubble(title, line, button) {
  setBubble('bubble bind-hint',
    `<div class="tx"><b>${esc(title)}</b><small>${esc(line)}</small></div><span class="go">${esc(button)}</span>`,
    boxH() + BUBBLE_ABOVE_BOX);
}

function showBindHint() {
  showBindBubble('我是临时来陪你的柴柴', '扫码绑定后，就换成你在米沃拉养的那只', '去绑定');
}

function showKeychainHint() {
  showBindBubble('读不到绑定信息', '系统钥匙串没有允许读取。重新扫码绑定就好；再弹窗时点“始终允许”', '重新绑定');
}

function scheduleBindHint() {
  clearInterval(bindHintTimer);
  bindHintTimer = setInterval(() => {
    if (bound) {
      clearInterval(bindHintTimer);
      bindHintTimer = 0;
      return;
    }
    if (!['sleep', 'held', 'hide'].includes(mode)) showBindHint();
  }, BIND_HINT_EVERY_MS);
}

function onBound() {
  v = '';
  cursor = 0;
  acursor = 0;
  vcursor = 0;
  heldVisits = [];
  loadSession().catch((err) => logFault('session', err));
}

async function onRevoked() {
  bound = false;
  session = null;
  queue.open = [];
  queue.held = [];
  // A pet out on a trip comes home: the trip belonged to the account that is gone.
  followTrip(null);
  try {
    await loadPet();
  } catch (err) {
    logFault('pet load', err);
  }
  showHint('已解除绑定，点我重新扫码');
  scheduleBindHint();
  await updateTray();
}

// ---------------------------------------------------------------------------------------------
// Bubbles, hints and the notice card

const iconOf = (category) => ICON.get(category) ?? DEFAULT_ICON;
// A category that is no plain name adds no class: "a b" must not become two classes.
const catClass = (n) => (classPart(n.category) ? `ic cat-${classPart(n.category)}` : 'ic');
const lastId = (n) => (n && Array.isArray(n.ids) && n.ids.length > 0 ? textOf(n.ids[n.ids.length - 1]) : '');

/** The open and held notices together, newest first (open before held at equal times). */
function pending() {
  return newestFirst([...queue.open, ...queue.held]);
}

const timeText = clockText;

// Every bubble kind replaces the one before; a timer armed for an earlier bubble finds the
// generation moved on and leaves this one alone.
function setBubble(className, html, bottom) {
  bubbleGen += 1;
  signShown = false;
  bubbleEl.className = className;
  bubbleEl.innerHTML = html;
  bubbleEl.hidden = false;
  tickSoon();
  if (bottom) bubbleAt(bottom);
  else fitBubble();
  // While the pet is out its note is the only way to call it back: any other bubble gives way.
  if (noteDue() && className !== TRIP_NOTE_CLASS) armBubble(BUBBLE_MS, hideBubble);
}

// The dot and the small sign keep the bubble's place with new content.
function swapBubble(className, html) {
  bubbleGen += 1;
  bubbleEl.className = className;
  bubbleEl.innerHTML = html;
  fitBubble();
}

function armBubble(ms, then) {
  clearTimeout(bubbleTimer);
  const gen = bubbleGen;
  bubbleTimer = setTimeout(() => {
    bubbleTimer = 0;
    if (gen === bubbleGen) then();
  }, ms);
}

function hideBubble() {
  bubbleGen += 1;
  signShown = false;
  bubbleEl.hidden = true;
  tickSoon();
  clearTimeout(bubbleTimer);
  bubbleTimer = 0;
  if (noteDue()) putTripNote();
  // An open card takes back the height it gave up for the bubble.
  else if (!cardEl.hidden) placeShown();
}

function bubbleAt(px) {
  bubbleWant = px;
  fitBubble();
}

// Measures the shown bubble (once per content) and places it, above the card when one is open.
function fitBubble() {
  if (bubbleEl.hidden || !bubbleWant) return;
  // Measured from the window's left edge: further right, its text would wrap into a narrower box.
  setStyle(bubbleEl, 'left', '0px');
  bubbleSize = { w: bubbleEl.offsetWidth, h: bubbleEl.offsetHeight };
  placeShown();
}

function setStyle(el, name, value) {
  if (el.style[name] !== value) el.style[name] = value;
}

// Places what is shown for the window at (winX, y), from the sizes last measured: inside the
// window and the work area, the bubble above an open card.
function placeShown(y = winY) {
  const withBubble = !bubbleEl.hidden && bubbleWant > 0 && bubbleSize;
  const withCard = !cardEl.hidden && cardSize;
  if (!withBubble && !withCard) return null;
  // The clickable areas follow.
  tickSoon();
  const spot = placeOverlays({
    win: { x: winX, y, w: window.innerWidth, h: window.innerHeight },
    area,
    centre: boxX() + boxW() / 2,
    bubble: withBubble ? { ...bubbleSize, want: bubbleWant } : null,
    card: withCard ? { ...cardSize, want: boxH() + CARD_ABOVE_BOX } : null,
  });
  if (spot.bubble) {
    setStyle(bubbleEl, 'left', `${spot.bubble.left}px`);
    setStyle(bubbleEl, 'bottom', `${spot.bubble.bottom}px`);
    // The tail keeps pointing at the pet when the bubble slides aside.
    const tail = `${Math.round(boxX() + boxW() / 2 - spot.bubble.left)}px`;
    if (tail !== bubbleTail) {
      bubbleTail = tail;
      bubbleEl.style.setProperty?.('--tail', tail);
    }
  }
  if (spot.card) {
    setStyle(cardEl, 'left', `${spot.card.left}px`);
    setStyle(cardEl, 'bottom', `${spot.card.bottom}px`);
    setStyle(cardEl, 'maxHeight', `${spot.card.maxHeight}px`);
  }
  return spot;
}

function showBubble(list) {
  if (list.length === 0 || updateForced) return;
  const s = summary(list);
  const [first] = list;
  const icon = list.length === 1 ? iconOf(first.category) : DEFAULT_ICON;
  const badge = s.count > 1 ? `<div class="count">${numberText(s.count)}</div>` : '';
  setBubble(`bubble${s.high ? ' high' : ''}`,
    `<div class="${catClass(first)}">${icon}</div><div class="tx"><b>${esc(s.title)}</b><small>${esc(s.sub)}</small></div>${badge}`,
    boxH() + BUBBLE_ABOVE_BOX);
  react(list.length === 1 ? textOf(first.reaction) : 'hop');
  armBubble(BUBBLE_MS, () => {
    if (noteDue()) {
      hideBubble();
      return;
    }
    // The dot keeps the bubble's place; a click on it still opens the notices.
    swapBubble('bubble mini', '<b class="dot">●</b>');
  });
}

function showHint(text, ms = 0) {
  setBubble('bubble mini', `<div class="tx">${esc(text)}</div>`, boxH() + BUBBLE_ABOVE_BOX);
  if (ms > 0) armBubble(ms, hideBubble);
}

function showHeldBadge() {
  const n = [...queue.held, ...queue.open].reduce((sum, item) => sum + countOf(item), 0);
  if (n === 0 || signShown) return;
  setBubble('bubble mini', `<div class="tx">🔔 ${n}</div>`, boxH() + BADGE_ABOVE_BOX);
}

// Each card kind starts a new generation: a late reply or timer of an earlier card leaves it alone.
function openCard(className, html) {
  cardGen += 1;
  cardEl.className = className;
  cardEl.innerHTML = html;
  cardEl.hidden = false;
  tickSoon();
  placeCard();
}

function hideCard() {
  cardGen += 1;
  cardEl.hidden = true;
  cardEl.className = 'pcard';
  chatNotice = null;
  replyDraft = null;
  if (!bubbleEl.hidden) placeShown();
}

function hideCardLater(ms) {
  const gen = cardGen;
  setTimeout(() => {
    if (gen === cardGen) hideCard();
  }, ms);
}

function cardHeader(text) {
  cardEl.innerHTML = `<div class="hd"><b>${esc(text)}</b></div>`;
  placeCard();
}

function isSiteLink(link) {
  return typeof link === 'string' && link.startsWith(`${SITE_ORIGIN}/`);
}

function noticeRow(n) {
  const web = isSiteLink(n.web) ? `<span class="go web" data-web="${esc(n.web)}">网页</span>` : '';
  return `<div class="row" data-id="${esc(n.id)}"><div class="${catClass(n)}">${iconOf(n.category)}</div>`
    + `<div class="t">${esc(n.text)}<small>${esc(n.category_name)} · ${timeText(n.created_at)}</small></div>${web}</div>`;
}

function statusRow() {
  if (!pet) return '<div class="row"><div class="t">还没有电子宠物<small>去 App 小窝领养后，它会自动来到桌面</small></div></div>';
  const emotion = isObject(pet.emotion) ? pet.emotion.name : '';
  const line = pet.status_text || emotion || '';
  const st = isObject(pet.state) ? pet.state : {};
  const values = [['饱食', st.satiety], ['心情', st.mood], ['清洁', st.cleanliness], ['精力', st.energy]]
    .map(([name, value]) => `${name} ${esc(value)}`).join('\u3000');
  return `<div class="row"><div class="t">${esc(line)}<small>${values}</small></div></div>`;
}

function showCard(list) {
  hideBubble();
  chatNotice = null;
  replyDraft = null;
  const title = pet ? `${esc(pet.name)} · Lv ${esc(pet.level)}` : '桌面宠物';
  const rows = list.length > 0 ? list.slice(0, CARD_ROWS).map(noticeRow).join('') : statusRow();
  const buttons = list.length > 0
    ? '<span class="btn pri" data-act="phone">在手机上打开</span><span class="btn" data-act="read">全部已读</span>'
    : '<span class="btn pri" data-act="care">在手机上照顾</span>';
  openCard('pcard', `<div class="hd"><b>${title}</b><span class="x" data-act="close">✕</span></div>${rows}`
    + `<div class="acts">${buttons}<span class="btn ghost" data-act="dnd">勿扰 1 小时</span></div>`);
}

// Above the pet when it fits, else lower over the pet; taller than the room, its middle scrolls
// between the header and the buttons. On a window top so close to the screen's top that the card
// is cut short there, the pet falls to the floor, where the card is placed.
function placeCard() {
  if (cardEl.hidden) return;
  wrapCardBody();
  cardSize = { w: cardEl.offsetWidth, h: cardEl.scrollHeight };
  const spot = placeShown();
  if (isWindowPerch(perch) && winY < area.y && spot && spot.card.clipped) {
    perchPausedUntil = Date.now() + PERCH_PAUSE_MS;
    fall(false);
    placeShown(floorY());
  }
}

// The card's rows, notes and lists between its header and its buttons scroll together.
function wrapCardBody() {
  const kids = Array.from(cardEl.children ?? []);
  if (kids.some((el) => hasClass(el, 'body'))) return;
  const start = kids.length > 0 && hasClass(kids[0], 'hd') ? 1 : 0;
  let end = kids.findIndex((el, i) => i >= start && ['acts', 'quick', 'compose'].some((c) => hasClass(el, c)));
  if (end < 0) end = kids.length;
  if (end <= start) return;
  const body = document.createElement('div');
  body.className = 'body';
  cardEl.insertBefore(body, kids[start]);
  body.append(...kids.slice(start, end));
}

function onBubbleClick(e) {
  if (hasClass(bubbleEl, 'need')) {
    hideBubble();
    const button = e.target && e.target.closest ? e.target.closest('[data-need]') : null;
    const need = button ? button.getAttribute('data-need') : '';
    if (need === 'feed') {
      react('eat');
      doAct('feed');
    } else if (need === 'play') {
      throwBall();
    } else if (need === 'pet') {
      petIt();
    }
  } else if (hasClass(bubbleEl, 'visits')) {
    showVisits();
  } else if (hasClass(bubbleEl, 'trip')) {
    if (mode === 'away') recallTrip();
    else hideBubble();
  } else if (signShown || updateForced) {
    showUpdateCard();
  } else if (!bound) {
    native.openWindow('bind').catch(() => {});
  } else {
    const list = pending();
    if (list.length === 1 && list[0].category === 'chat') showChat(list[0]);
    else showCard(list);
  }
}

function onCardClick(e) {
  const at = (selector) => (e.target && e.target.closest ? e.target.closest(selector) : null);
  const attr = (selector, name) => {
    const el = at(selector);
    return el ? el.getAttribute(name) : null;
  };
  const act = attr('[data-act]', 'data-act');
  const row = at('.row[data-id]');
  if (at('[data-m]')) {
    hideCard();
    runMenuItem(attr('[data-m]', 'data-m'));
  } else if (at('[data-web]')) {
    openWeb(attr('[data-web]', 'data-web'));
  } else if (at('[data-trip]')) {
    startTrip(Number(attr('[data-trip]', 'data-trip')));
  } else if (act === 'send') {
    sendReply();
  } else if (act === 'phone-chat') {
    phoneChat();
  } else if (at('[data-q]')) {
    useQuickPhrase(attr('[data-q]', 'data-q'));
  } else if (at('#reply-input')) {
    // Typing, not a choice.
  } else if (at('[data-u]')) {
    revisit(Number(attr('[data-u]', 'data-u')));
  } else if (at('[data-up]')) {
    updateAction(attr('[data-up]', 'data-up'));
  } else if (act === 'close' || act === 'care') {
    hideCard();
  } else if (act === 'dnd') {
    setDnd(Date.now() + DND_HOUR_MS);
    hideCard();
  } else if (act === 'read') {
    readAll();
  } else if (act === 'phone' || row) {
    const list = pending();
    const n = row ? list.find((item) => textOf(item.id) === row.getAttribute('data-id')) : list[0];
    if (row && n && n.category === 'chat') showChat(n);
    else openOnPhone(n);
  }
}

async function openWeb(link) {
  try {
    await native.openUrl(link);
    hideCard();
  } catch {
    showHint('打不开这个网页', WEB_FAILED_MS);
  }
}

async function readAll() {
  const ids = openIds(queue, Infinity);
  const gen = cardGen;
  const batches = [];
  for (let i = 0; i < ids.length; i += READ_BATCH) batches.push(ids.slice(i, i + READ_BATCH));
  // A failed batch is read locally all the same; the service hears of it again through the next
  // sync's open ids.
  await Promise.allSettled(batches.map((batch) => api.ack(batch, 'read')));
  close(queue, ids);
  if (gen === cardGen) hideCard();
  updateTray();
}

async function openOnPhone(n) {
  const target = lastId(n);
  if (!target) return;
  const gen = cardGen;
  try {
    await api.openOnPhone(target);
    close(queue, n.ids);
    updateTray();
    if (gen !== cardGen) return;
    cardHeader('已发到你的手机 ✓');
    hideCardLater(PHONE_DONE_MS);
  } catch (err) {
    if (gen !== cardGen) return;
    cardHeader(errorText(err, '网络不太好，稍后再试'));
    hideCardLater(PHONE_FAILED_MS);
  }
}

// ---------------------------------------------------------------------------------------------
// Chat quick reply

const chatTarget = () => lastId(chatNotice);
const replyInput = () => cardEl.querySelector('#reply-input');

function chatHeader(title) {
  return `<div class="hd"><span class="ic cat-chat">💬</span><b>${esc(title)}</b><span class="x" data-act="close">✕</span></div>`;
}

const PHONE_BUTTON = '<div class="acts"><span class="btn pri" data-act="phone-chat">在手机上打开</span></div>';

async function showChat(n) {
  hideBubble();
  openCard('pcard chat', `${chatHeader(textOf(n.text))}<div class="chat-note">正在打开…</div>`);
  chatNotice = n;
  replyDraft = null;
  if (mode === 'walk' || mode === 'fetch') {
    ball = null;
    startIdle();
  }
  try {
    const r = await api.chatRecent(chatTarget());
    if (chatNotice === n && !cardEl.hidden) renderChat(n, isObject(r) ? r : {});
  } catch (err) {
    if (chatNotice !== n) return;
    cardEl.innerHTML = `<div class="hd"><b>${esc(errorText(err, '暂时打不开'))}</b><span class="x" data-act="close">✕</span></div>${PHONE_BUTTON}`;
    placeCard();
  }
}

function renderChat(n, r) {
  const title = textOf(r.title) || textOf(n.text);
  if (r.full !== true) {
    cardEl.innerHTML = `${chatHeader(textOf(n.text))}`
      + '<div class="chat-note">在设置里把“提醒内容”改成“完整内容”，就能在电脑上看最近的消息。</div>' + PHONE_BUTTON;
    placeCard();
    return;
  }
  const messages = (Array.isArray(r.messages) ? r.messages : []).filter(isObject).map((m) => {
    const mine = m.mine === true;
    const sender = textOf(m.sender);
    // In a private chat the sender is the title; in a group every other speaker is named.
    const name = !mine && sender !== title ? `<small>${esc(sender)}</small>` : '';
    return `<div class="msg${mine ? ' mine' : ''}">${name}<span>${esc(m.text)}</span></div>`;
  });
  const list = messages.length > 0 ? `<div class="chat-list">${messages.join('')}</div>` : '<div class="chat-note">还没有可显示的消息</div>';
  const reply = r.can_reply === true
    ? `<div class="quick">${QUICK.map((q) => `<span data-q="${esc(q)}">${esc(q)}</span>`).join('')}</div>`
      + `<div class="compose"><input id="reply-input" type="text" maxlength="500" autocomplete="off" placeholder="回复${esc(title)}…">`
      + '<span class="btn pri" data-act="send">发送</span></div>'
      + '<div class="chat-note">从电脑发送 · 只能文字和表情 · <a data-act="phone-chat">在手机上打开</a></div>'
    : '<div class="chat-note">想在这里直接回？在 App「桌面宠物」里点这台电脑，打开“在电脑上回复聊天”。</div>' + PHONE_BUTTON;
  cardEl.innerHTML = chatHeader(title) + list + reply;
  placeCard();
}

function useQuickPhrase(phrase) {
  const input = replyInput();
  if (!input) return;
  input.value = phrase;
  input.focus();
  native.petFocus().catch(() => {});
}

function onCardKey(e) {
  if (!e.target || e.target.id !== 'reply-input' || e.key !== 'Enter') return;
  // Enter also ends an input method's composition; that Enter is not a send.
  if (e.isComposing || e.keyCode === 229) return;
  e.preventDefault();
  sendReply();
}

function onCardPress(e) {
  // The pet window takes no keyboard focus by itself; the input asks for it.
  if (e.target && e.target.id === 'reply-input') native.petFocus().catch(() => {});
}

async function sendReply() {
  const input = replyInput();
  if (!chatNotice || !input || sending) return;
  const text = input.value.trim();
  if (!text) {
    input.focus();
    return;
  }
  const n = chatNotice;
  sending = true;
  input.disabled = true;
  touched();
  if (!replyDraft || replyDraft.notice !== n || replyDraft.text !== text) replyDraft = { notice: n, text, id: clientMsgId() };
  try {
    const r = await api.chatReply(chatTarget(), text, replyDraft.id);
    const status = isObject(r) ? r.status : '';
    if (status === 'sent' || status === 'review') {
      // Sent is sent: the notice goes even when the card was closed meanwhile.
      close(queue, n.ids);
      saveSeen();
      updateTray();
      if (chatNotice !== n) return;
      replyDraft = null;
      const echo = text.length > REPLY_ECHO_MAX ? `${cutUnits(text, REPLY_ECHO_MAX)}…` : text;
      const head = status === 'sent' ? '已回复 ✓' : textOf(r.text);
      cardEl.innerHTML = `<div class="hd"><b>${esc(head)}</b></div><div class="chat-note">“${esc(echo)}” · 刚刚</div>`;
      placeCard();
      react('happy');
      setTimeout(() => {
        if (chatNotice === n) hideCard();
      }, REPLY_DONE_MS);
    } else if (chatNotice === n) {
      failReply(isObject(r) ? textOf(r.text) : '');
    }
  } catch (err) {
    if (chatNotice === n) failReply(errorText(err, '没发出去，可以在手机上打开接着回'));
  } finally {
    sending = false;
    const still = replyInput();
    if (still) still.disabled = false;
  }
}

function failReply(text) {
  let el = cardEl.querySelector('.reply-error');
  if (!el) {
    el = document.createElement('div');
    el.className = 'chat-note reply-error';
    const after = cardEl.querySelector('.compose') || cardEl.querySelector('.acts');
    if (after) after.after(el);
    else cardEl.append(el);
  }
  el.textContent = text;
  placeCard();
}

async function phoneChat() {
  const n = chatNotice;
  const target = chatTarget();
  if (!n || !target) {
    hideCard();
    return;
  }
  try {
    await api.openOnPhone(target);
    close(queue, n.ids);
    updateTray();
    if (chatNotice !== n) return;
    cardHeader('已发到你的手机 ✓');
    setTimeout(() => {
      if (chatNotice === n) hideCard();
    }, PHONE_DONE_MS);
  } catch (err) {
    if (chatNotice === n) failReply(errorText(err, '网络不太好，稍后再试'));
  }
}

// ---------------------------------------------------------------------------------------------
// Interaction menu, stroking, ball and need hints

const RUN_SPEED = 2.2;
const CARRY_SPEED = 1.6;
const EXPRESS_LINES = new Map([['roll', '看我打个滚！'], ['wag', '最喜欢你啦～'], ['coax', '摸摸我嘛～'], ['bow', '给你作个揖']]);
const NEED_BUTTONS = new Map([['feed', '喂一口'], ['play', '扔个球'], ['pet', '摸摸']]);
const ACT_HINT_MS = 2400;
const ACT_FAILED_MS = 2600;
const HEARTS_MS = 1300;
const STROKE_SEND_MS = 10000;
const STROKE_RUN_MS = 60000;
const STROKE_RUN_MAX = 6;
const BALL_PLAYS_MS = 600000;
const BALL_PLAYS_MAX = 3;
const BALL_ROOM_MIN = 120;
const BALL_GIVE_UP_MS = 15000;
const BALL_RETURN_BEHIND = 80;
const NEED_GAP_MS = 2 * 3600000;
const NEED_DAILY_MAX = 3;
const NEED_SHOW_MS = 20000;
const TIP_DELAY_MS = 9000;
const TIP_MS = 8000;

let ballPlays = [];
const stroke = strokeNew();
let strokeCount = 0;
let strokeTimer = 0;
let strokeRun = 0;
let strokeRunAt = 0;
let lastNeedAt = 0;
let expressIndex = 0;

const hasOwnPet = () => bound && Boolean(pet);
const petCentre = () => winX + boxX() + boxW() / 2;
const dndRunning = () => dndUntil() > Date.now();

function menuItem(m, icon, text, wide = false) {
  return `<div class="mi${wide ? ' wide' : ''}" data-m="${m}"><span>${icon}</span>${text}</div>`;
}

function showMenu() {
  if (!canPlay()) return;
  hideBubble();
  const asleep = mode === 'sleep' || petSleeps();
  const expression = pet && isObject(pet.expression) ? pet.expression : {};
  const items = [];
  if (asleep && hasOwnPet()) items.push(menuItem('wake', '☀️', '叫醒它', true));
  items.push(menuItem('pet', '✋', '摸摸'), menuItem('feed', '🍖', '喂一口'), menuItem('ball', '⚾', '扔个球'));
  if (expression.member === true && expression.ready === true) items.push(menuItem('express', '✨', '专属表情'));
  items.push(menuItem('settings', '⚙', '设置'));
  if (isWindowPerch(perch) && perch.video) {
    items.push(menuItem('unwatch', '🎬', watchWith ? '不用陪我看了' : '在陪你看视频', true));
  } else if (isWindowPerch(perch)) {
    items.push(menuItem('watch', '🎬', '陪我看（趴到窗口右上角）', true));
  }
  if (hasOwnPet()) items.push(menuItem('trip', '🏠', '去串门…', true));
  items.push(menuItem('quiet', '🌙', dndRunning() ? '叫醒它' : '让它安静 1 小时', true));
  let tip = '';
  if (!bound) tip = '绑定后，摸摸和喂食会同步到 App';
  else if (!pet) tip = '去 App 领养后，互动会记在它身上';
  const name = pet ? esc(pet.name) : '桌面宠物';
  openCard('pcard', `<div class="hd"><b>${name}</b><span class="x" data-act="close">✕</span></div>`
    + `<div class="menu">${items.join('')}</div>${tip ? `<div class="mtip">${tip}</div>` : ''}`);
}

function runMenuItem(m) {
  switch (m) {
    case 'pet':
      petIt();
      doAct('pet');
      break;
    case 'feed':
      if (mode !== 'sleep') react('eat');
      doAct('feed');
      break;
    case 'ball': throwBall(); break;
    case 'quiet': setDnd(dndRunning() ? 0 : Date.now() + DND_HOUR_MS); break;
    case 'settings': native.openWindow('settings').catch(() => {}); break;
    case 'trip': showTripFriends(); break;
    case 'wake': wakeUp(); break;
    case 'express': expressNow(); break;
    case 'watch':
      if (isWindowPerch(perch)) {
        watchWith = perch.id;
        jumpTo({ ...perch, video: true });
      }
      break;
    case 'unwatch':
      // On a real video player the pet keeps the user company; only a chosen window is left.
      if (isWindowPerch(perch) && watchWith) {
        watchWith = 0;
        perch = { ...perch, video: false };
        startIdle();
      }
      break;
    default: break;
  }
}

/** Sends one act; while unbound or without a pet the caller's animation is all there is. */
async function doAct(action, count = 1) {
  touched();
  if (!hasOwnPet()) return;
  try {
    const r = await api.act(action, count);
    const res = isObject(r) ? r : {};
    const effect = textOf(res.effect);
    // A counted pat shows the hearts already; only the cap is worth words.
    if (action !== 'pet' || effect === 'pet_capped') showHint(actText(action, effect, textOf(res.note)), ACT_HINT_MS);
    lastFullSync = 0;
  } catch (err) {
    showHint(errorText(err, '没成功，稍后再试'), ACT_FAILED_MS);
  }
}

function hearts() {
  markEl.className = 'mark love';
  markEl.textContent = '♥ ♥';
  placeMark();
  setTimeout(() => {
    if (!hasClass(markEl, 'love')) return;
    // Petted in its sleep, the pet sleeps on: its "z Z" comes back.
    if (mode === 'sleep') showSleepMark();
    else clearMark();
  }, HEARTS_MS);
}

function petIt() {
  if (!canPlay()) return;
  if (mode === 'sleep') {
    hearts();
    return;
  }
  ball = null;
  react('pet');
  hearts();
}

function onStrokeMove(e) {
  if (dragging || !canPlay()) return;
  const x = e.clientX;
  const y = e.clientY;
  if (x < boxX() || x > boxX() + boxW() || y < boxY() || y > boxY() + boxH()) return;
  if (!strokeFeed(stroke, e.screenX, performance.now())) return;
  const now = Date.now();
  strokeRun = now - strokeRunAt < STROKE_RUN_MS ? strokeRun + 1 : 1;
  strokeRunAt = now;
  if (strokeRun > STROKE_RUN_MAX) {
    strokeRun = 0;
    showHint('被摸够啦，我去走走', 2000);
    if (mode !== 'sleep') {
      dir = Math.random() < 0.5 ? -1 : 1;
      startWalk();
    }
    return;
  }
  petIt();
  strokeCount += 1;
  clearTimeout(strokeTimer);
  // One act per pause: the strokes of a run go out together ten seconds after the last.
  strokeTimer = setTimeout(() => {
    const count = strokeCount;
    strokeCount = 0;
    strokeTimer = 0;
    if (count > 0) doAct('pet', count);
  }, STROKE_SEND_MS);
}

// The range of the pet's centre on its floor.
const centreLo = () => minX() + boxX() + boxW() / 2;
const centreHi = () => maxX() + boxX() + boxW() / 2;

function throwBall() {
  if (!canPlay() || mode === 'sleep') {
    showHint('它在睡觉，等醒了再玩', 2000);
    return;
  }
  touched();
  const now = Date.now();
  ballPlays = ballPlays.filter((at) => now - at < BALL_PLAYS_MS);
  if (ballPlays.length >= BALL_PLAYS_MAX) {
    showHint('玩累了，歇会儿再来', 2200);
    mode = 'idle';
    setPlay(hasFrames('lie') ? 'lie' : 'idle', between(REST_MS));
    return;
  }
  const cx = petCentre();
  const room = dir > 0 ? maxX() + boxX() + boxW() - cx : cx - (minX() + boxX());
  if (room < BALL_ROOM_MIN) dir = -dir;
  ball = { x: cx + dir * 0.5 * boxW(), vx: dir * 6, hop: 6, carried: false, back: 0, at: performance.now() };
  mode = 'fetch';
  setPlay('walk', 0);
}

function runToward(gap, speed) {
  dir = gap >= 0 ? 1 : -1;
  moveWindow(clamp(winX + dir * Math.min(speed, Math.abs(gap)), minX(), maxX()), floorY());
}

function fetchStep(now) {
  if (!ball || now - ball.at > BALL_GIVE_UP_MS) {
    ball = null;
    startIdle();
    return;
  }
  const cx = petCentre();
  if (!ball.carried) {
    ball.x += ball.vx;
    ball.vx *= 0.97;
    ball.hop = Math.max(0, ball.hop * 0.9 - 0.2);
    const lo = centreLo();
    const hi = centreHi();
    if (ball.x < lo || ball.x > hi) {
      ball.x = clamp(ball.x, lo, hi);
      ball.vx = -ball.vx * 0.5;
    }
    const gap = ball.x - cx;
    if (Math.abs(gap) < 10 && Math.abs(ball.vx) < 1.2) {
      ball.carried = true;
      pickReturn();
      return;
    }
    runToward(gap, RUN_SPEED);
    return;
  }
  if (!ball.back) return;
  const gap = ball.back - cx;
  if (Math.abs(gap) < 6) {
    ball = null;
    ballPlays.push(Date.now());
    mode = 'idle';
    react('happy');
    doAct('play');
    return;
  }
  runToward(gap, CARRY_SPEED);
}

async function pickReturn() {
  let goal = petCentre() - dir * BALL_RETURN_BEHIND;
  try {
    const cursor = await native.cursorInWindow();
    const x = numberOf(isObject(cursor) ? cursor.x : NaN);
    if (Number.isFinite(x)) goal = winX + x;
  } catch {
    // Brought behind the pet instead.
  }
  if (ball) ball.back = clamp(goal, centreLo(), centreHi());
}

function maybeNeedHint() {
  if (!hasOwnPet() || store(STORE.need) === '0' || quietNow() || mode === 'sleep' || !canPlay() || mode === 'fetch') return;
  if (!bubbleEl.hidden && !hasClass(bubbleEl, 'mini')) return;
  const now = Date.now();
  if (now - lastNeedAt < NEED_GAP_MS) return;
  const today = todayKey(now);
  if (dailyCount(store(STORE.needCount), today) >= NEED_DAILY_MAX) return;
  const hint = needHint(pet.needs, Number(store(STORE.touchedAt)) || 0, now);
  if (!hint) return;
  // The two hours count from the attempt, whatever the service answers.
  lastNeedAt = now;
  askToShowNeed(hint, today).catch((err) => logFault('need hint', err));
}

async function askToShowNeed(hint, today) {
  let reply;
  try {
    reply = await api.proactive(hint.key === 'hungry' ? 'hungry_bowl' : 'want_walk');
  } catch {
    return;
  }
  if (!isObject(reply) || reply.allowed !== true) return;
  if (!bound || quietNow() || mode === 'sleep' || !canPlay()) return;
  save(STORE.needCount, dailyBump(store(STORE.needCount), today));
  showNeed(hint);
}

function showNeed(hint) {
  const label = NEED_BUTTONS.get(hint.action);
  const button = label ? `<span class="go" data-need="${hint.action}">${label}</span>` : '';
  setBubble('bubble need', `<div class="tx"><b>${esc(hint.title)}</b><small>${esc(hint.sub)}</small></div>${button}`,
    boxH() + BUBBLE_ABOVE_BOX);
  react(hint.key === 'hungry' ? 'sad' : 'idle');
  armBubble(NEED_SHOW_MS, hideBubble);
}

async function wakeUp() {
  touched();
  try {
    const r = await api.act('wake');
    const res = isObject(r) ? r : {};
    const effect = textOf(res.effect);
    if (pet) pet = { ...pet, sleeping: false };
    save(STORE.dnd, '0');
    clearMark();
    if (mode === 'sleep') startIdle();
    react('happy');
    showHint(effect === 'woken' ? '嗯……醒啦' : actText('pet', effect, textOf(res.note)), 2000);
    const out = release(queue);
    if (out.length > 0) setTimeout(() => showBubble(out), 2200);
    lastFullSync = 0;
    updateTray();
  } catch (err) {
    showHint(errorText(err, '叫不醒它，等会儿再试'), 2200);
  }
}

function expressNow() {
  const list = pet && isObject(pet.expression) && Array.isArray(pet.expression.actions) ? pet.expression.actions : [];
  if (list.length === 0) return;
  const key = textOf(list[expressIndex % list.length]);
  expressIndex += 1;
  touched();
  react(key);
  showHint(EXPRESS_LINES.get(key) ?? '看我！', 1800);
}

async function onboardOnce() {
  let version;
  try {
    version = textOf((await native.systemInfo()).app_version);
  } catch {
    return;
  }
  if (!bound || store(STORE.tips) === version) return;
  save(STORE.tips, version);
  setTimeout(() => {
    // A due forced update owns the window, and hints show over an open card, where the tip would
    // hide its buttons: the tip is lost for this version like any skipped one.
    if (bubbleEl.hidden && cardEl.hidden && !quietNow() && mode !== 'sleep' && !updateForced) showHint('右键或双击我，有好玩的：摸摸、扔球、去串门', TIP_MS);
  }, TIP_DELAY_MS);
}

canvas.addEventListener('pointermove', onStrokeMove);

// ---------------------------------------------------------------------------------------------
// Visitors and outings

const VISIT_ROWS = 6;
const VISIT_NAMES = 3;
const FRIEND_ROWS = 6;
const TRIP_WALK_DELAY_MS = 900;
const LEAVE_SPEED = 1.6;
const TRIP_END_MIN_MS = 5000;
const TRIP_END_AFTER_MS = 3000;
const TRIP_END_MAX_MS = 900000;
const TRIP_REPORT_MS = 15000;
// How often an outing's step that waits for the user's hand, a fall or a hiding looks again.
const OUTING_RETRY_MS = 500;
const FRIEND_STATUS = new Map([
  ['desktop', '在电脑前 · 走进 TA 的屏幕'],
  ['app', '在用 App · 走到 TA 的 App 底栏'],
  ['home', '都没开 · 去 TA 的小窝做客'],
  ['closed', '不接待来访'],
]);
const TRIP_PLACES = new Map([['home', '在 TA 的 App 小窝做客'], ['app', '在 TA 的 App 上玩']]);

let trip = null;
let tripTimer = 0;
const shownGuests = new Set();
const TRIP_NOTE_CLASS = 'bubble trip';

const visitorOf = (v) => (isObject(v.visitor) ? v.visitor : {});
const holdsVisits = () => quietNow() || mode === 'sleep' || mode === 'hide';
const isOut = () => mode === 'away' || mode === 'leaving';
const noteDue = () => mode === 'away' && trip !== null;
// The pet never vanishes from under the user's hand, in mid-flight or while hidden.
const outingMustWait = () => dragging || ['held', 'air', 'hide'].includes(mode);
const closeMark = '<span class="x" data-act="close">✕</span>';

function receiveVisitors(list) {
  if (store(STORE.visitors) === '0') return;
  const today = todayKey(Date.now());
  const kept = [];
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const v = list[i];
    if (!isObject(v)) continue;
    const next = visitorOnce(store(STORE.visitorSeen), today, visitorOf(v).user_id);
    if (next === null) continue;
    save(STORE.visitorSeen, next);
    kept.push(v);
  }
  if (kept.length === 0) return;
  if (holdsVisits()) {
    for (const v of kept) {
      if (!heldVisits.some((h) => textOf(visitorOf(h).user_id) === textOf(visitorOf(v).user_id))) heldVisits.push(v);
    }
    native.log(`visitors held=${heldVisits.length}`);
    return;
  }
  sendVisitors(kept);
}

async function sendVisitors(list) {
  await refreshArea();
  // The whole window's span: the guests and their tags keep clear of whatever the pet shows in it.
  const arrival = {
    visitors: list, area, size: store(STORE.size) ?? 'medium', petX: petCentre(), petLeft: winX, petRight: winX + window.innerWidth,
  };
  guestsUntil = Math.max(guestsUntil, Date.now() + GUESTS_COMING_MS);
  native.emit('visitor-arrive', arrival).catch((err) => logFault('visitor-arrive', err));
}

function showHeldVisits() {
  if (heldVisits.length === 0 || !bubbleEl.hidden) return;
  const n = heldVisits.length;
  const names = heldVisits.slice(0, VISIT_NAMES)
    .map((v) => textOf(isObject(v.pet) ? v.pet.name : '') || textOf(visitorOf(v).nickname))
    .join('、') + (n > VISIT_NAMES ? '…' : '');
  setBubble('bubble visits', `<div class="ic">🏠</div><div class="tx"><b>今天有 ${n} 位来串门</b><small>${esc(names)}</small></div>`
    + `<div class="count">${n}</div>`, boxH() + BUBBLE_ABOVE_BOX);
}

function visitRow(v) {
  const p = isObject(v.pet) ? v.pet : null;
  const who = `${p ? `${esc(p.name)} · ` : ''}${esc(visitorOf(v).nickname)}`;
  let what = `看了你的${esc(v.target_pet_name)}的主页`;
  if (v.kind === 'trip') what = '来串门了';
  else if (v.kind === 'home') what = '看了你的小窝';
  return `<div class="row visit"><div class="ic">${p ? '🐾' : '👤'}</div><div class="t">${who}<small>${what} · ${timeText(v.at)}</small></div>`
    + `<span class="go" data-u="${esc(visitorOf(v).user_id)}">回访</span></div>`;
}

function showVisits() {
  hideBubble();
  openCard('pcard', `<div class="hd"><b>今天来串门的</b>${closeMark}</div>${heldVisits.slice(0, VISIT_ROWS).map(visitRow).join('')}`
    + '<div class="acts"><span class="btn ghost" data-act="close">知道了</span></div>');
  heldVisits = [];
}

async function revisit(uid) {
  try {
    await api.openOnPhone(`u${uid}`);
    hideCard();
    showHint('已发到你的手机 ✓', 1800);
  } catch (err) {
    showHint(errorText(err, '没成功，稍后再试'), 2200);
  }
}

function receiveGuests(list) {
  const now = Date.now();
  const fresh = list.filter((g) => isObject(g) && g.trip_id !== undefined && g.trip_id !== null
    && !shownGuests.has(textOf(g.trip_id)) && numberOf(g.ends_at) * 1000 > now);
  if (fresh.length === 0) return;
  for (const g of fresh) shownGuests.add(textOf(g.trip_id));
  const visits = fresh.map((g) => ({
    key: `trip:${g.trip_id}`,
    kind: 'trip',
    at: Math.floor(now / 1000),
    target_pet_name: pet ? textOf(pet.name) : '',
    stay_until: g.ends_at,
    trip_id: g.trip_id,
    phrases: Array.isArray(g.phrases) ? g.phrases : [],
    visitor: { user_id: visitorOf(g).user_id, nickname: visitorOf(g).nickname, avatar: '' },
    pet: g.pet,
  }));
  if (store(STORE.visitors) === '0') return;
  if (holdsVisits()) {
    heldVisits.push(...visits);
    return;
  }
  sendVisitors(visits);
}

async function showTripFriends() {
  hideBubble();
  openCard('pcard trip', `<div class="hd"><b>去谁家串门？</b>${closeMark}</div><div class="chat-note">正在看看谁在家…</div>`);
  const gen = cardGen;
  let reply;
  try {
    reply = await api.tripFriends();
  } catch (err) {
    if (gen !== cardGen) return;
    cardEl.innerHTML = `<div class="hd"><b>${esc(errorText(err, '暂时去不了'))}</b>${closeMark}</div>`;
    placeCard();
    return;
  }
  // Closed or replaced meanwhile: the list is not wanted any more.
  if (gen === cardGen) renderTripFriends(isObject(reply) ? reply : {});
}

function friendRow(f, canGo) {
  const label = FRIEND_STATUS.get(f.status);
  let button = '';
  if (canGo && f.status === 'closed') button = '<span class="go off">暂不接待</span>';
  else if (canGo) button = `<span class="go" data-trip="${numberText(f.pet_id)}">${f.status === 'home' ? '去小窝做客' : '去串门'}</span>`;
  return `<div class="row visit"><div class="ic">🐾</div><div class="t">${esc(f.name)} · ${esc(f.owner_name)}`
    + `${label ? `<small>${label}</small>` : ''}</div>${button}</div>`;
}

function renderTripFriends(r) {
  const friends = Array.isArray(r.friends) ? r.friends.filter(isObject) : [];
  const active = isObject(r.active) ? r.active : null;
  const canGo = numberOf(r.remaining) > 0 && !active;
  const head = active ? `正在${esc(active.host_pet_name)}家串门` : `今天还能去 ${numberText(r.remaining)} 次`;
  const rows = friends.length > 0
    ? friends.slice(0, FRIEND_ROWS).map((f) => friendRow(f, canGo)).join('')
    : '<div class="chat-note">还没有电子宠物好友。在 App 附近地图或宠友配对里互相打个招呼，就能来回串门了。</div>';
  cardEl.innerHTML = `<div class="hd"><b>去谁家串门？</b>${closeMark}</div>`
    + `<div class="chat-note">${head} · 每次 ${numberText(r.minutes)} 分钟 · 只去电子宠物好友家</div>${rows}`;
  placeCard();
}

async function startTrip(hostPetId) {
  cardHeader('准备出门…');
  const gen = cardGen;
  let reply;
  try {
    reply = await api.tripStart(hostPetId);
  } catch (err) {
    if (gen !== cardGen) return;
    cardEl.innerHTML = `<div class="hd"><b>${esc(errorText(err, '没出成门'))}</b>${closeMark}</div>`;
    placeCard();
    return;
  }
  if (gen === cardGen) hideCard();
  trip = { state: 'away', ...(isObject(reply) ? reply : {}) };
  touched();
  dir = petCentre() > area.x + area.width / 2 ? 1 : -1;
  react('happy');
  scheduleTripEnd();
  setTimeout(leaveWhenFree, TRIP_WALK_DELAY_MS);
}

function leaveWhenFree() {
  if (!trip || trip.state !== 'away' || isOut()) return;
  if (outingMustWait()) {
    setTimeout(leaveWhenFree, OUTING_RETRY_MS);
    return;
  }
  ball = null;
  mode = 'leaving';
  setPlay('walk', 0);
  showHint(`🎒 去${textOf(trip.host_pet_name)}家玩一会儿～`, 2400);
}

function goAwayWhenFree() {
  if (!trip || trip.state !== 'away' || isOut()) return;
  if (outingMustWait()) {
    setTimeout(goAwayWhenFree, OUTING_RETRY_MS);
    return;
  }
  ball = null;
  mode = 'away';
  showTripNote();
}

function leaveStep() {
  const nx = winX + LEAVE_SPEED * dir;
  if (nx <= reachMinX() - boxW() || nx >= reachMaxX() + boxW()) {
    mode = 'away';
    showTripNote();
    return;
  }
  moveWindow(nx, floorY());
}

function showTripNote() {
  if (!trip) return;
  // The transparent window waits at the screen's edge, holding only the note.
  moveWindow(clamp(winX, minX(), maxX()), floorY(), true);
  putTripNote();
  updateTray();
}

function putTripNote() {
  clearTimeout(bubbleTimer);
  bubbleTimer = 0;
  const where = TRIP_PLACES.get(trip.mode) ?? '在 TA 的电脑上玩';
  setBubble(TRIP_NOTE_CLASS, `<div class="ic">🎒</div><div class="tx"><b>去${esc(trip.host_pet_name)}家了</b>`
    + `<small>${where} · ${timeText(trip.ends_at)} 回来</small></div><span class="go">叫它回家</span>`, 8);
}

async function recallTrip() {
  try {
    await api.tripRecall();
    lastFullSync = 0;
    syncOnce();
  } catch (err) {
    // The note comes back when the message goes.
    showHint(errorText(err, '没成功，稍后再试'), 2000);
  }
}

function scheduleTripEnd() {
  clearTimeout(tripTimer);
  // A missing or broken end time checks again after the floor, never in a tight loop.
  const endsAt = numberOf(trip ? trip.ends_at : NaN);
  const wait = Number.isFinite(endsAt) ? endsAt * 1000 - Date.now() + TRIP_END_AFTER_MS : 0;
  tripTimer = setTimeout(() => {
    tripTimer = 0;
    lastFullSync = 0;
    syncOnce();
  }, Math.min(TRIP_END_MAX_MS, Math.max(TRIP_END_MIN_MS, wait)));
}

function followTrip(t) {
  if (isObject(t) && t.state === 'away') {
    trip = t;
    // After a restart during an outing the pet is gone at once, without walking off.
    if (!isOut()) goAwayWhenFree();
    scheduleTripEnd();
    return;
  }
  const wasOut = isOut();
  if (isObject(t) && t.state === 'back') comeHome(t);
  else if (wasOut) comeHome(null);
  trip = null;
}

function comeHome(report) {
  clearTimeout(tripTimer);
  tripTimer = 0;
  if (isOut()) {
    dir = winX > area.x + area.width / 2 ? -1 : 1;
    moveWindow(dir > 0 ? minX() : maxX(), floorY(), true);
    mode = 'idle';
    react('happy');
  }
  hideBubble();
  if (!report) return;
  const flowers = finiteOr(report.flowers, 0);
  const pats = finiteOr(report.pats, 0);
  const gifts = [flowers > 0 ? `收到 ${flowers} 朵小红花` : '', pats > 0 ? `被摸了 ${pats} 下` : ''].filter(Boolean).join(' · ');
  const minutes = finiteOr(report.minutes, 1);
  const title = report.recalled === true ? '被叫回来啦' : `从${esc(report.host_pet_name)}家回来啦`;
  let small = `玩了 ${minutes} 分钟${gifts ? ` · ${gifts}` : ''}`;
  if (typeof report.message === 'string' && report.message !== '') {
    small += `<br>${esc(report.host_name)}说：“${esc(report.message)}”`;
  }
  setBubble('bubble trip', `<div class="ic">🏠</div><div class="tx"><b>${title}</b><small>${small}</small></div>`, boxH() + BUBBLE_ABOVE_BOX);
  armBubble(TRIP_REPORT_MS, hideBubble);
}

function onVisitorGreet(payload) {
  guestsUntil = Math.max(guestsUntil, Date.now() + GUESTS_STAY_MS);
  if (!canPlay() || mode === 'sleep' || mode === 'fetch') return;
  const x = numberOf(isObject(payload) ? payload.x : NaN);
  if (!Number.isFinite(x)) return;
  dir = x >= petCentre() ? 1 : -1;
  react('happy');
}

listen('visitor-greet', onVisitorGreet);
listen('visitor-leave', () => {
  guestsUntil = 0;
});

// ---------------------------------------------------------------------------------------------
// Tray

async function updateTray() {
  const info = {
    name: pet ? textOf(pet.name) : '',
    status: pet ? textOf(pet.status_text) : '',
    unread: queue.open.length + queue.held.length,
    dnd_until: dndUntil(),
    bound,
    update: updateInfo && typeof updateInfo.version === 'string' ? updateInfo.version : '',
  };
  try {
    await native.trayUpdate(info);
  } catch {
    // No tray on this desktop, or it refused the record: the menu keeps what it showed.
  }
}

async function goHome() {
  // The main screen is the primary monitor, wherever the pet is now; its own monitor stands in
  // only when the primary cannot be read.
  let home = null;
  try {
    home = await native.primaryWorkArea();
  } catch {
    // Read below.
  }
  let front = null;
  try {
    front = await native.frontWindow();
  } catch {
    // No window to keep it off.
  }
  if (isArea(home)) area = home;
  else await refreshArea();
  // Back on the floor first: a window perch would leave the pet floating mid-screen.
  perch = FLOOR;
  candidate = null;
  if (mode === 'air') body = null;
  // Called home, it stays there: no climbing for a minute, and not back onto the window in front
  // until another window has come forward, as after being lifted off it.
  perchPausedUntil = Date.now() + PERCH_PAUSE_MS;
  skipFront = isObject(front) && Number.isFinite(front.id) ? front.id : 0;
  moveWindow(area.x + area.width / 2 - canvas.clientWidth / 2, floorY(), true);
}

async function reloadSheet() {
  const gen = ++lookGen;
  try {
    const next = await loadSheet(lookOf(pet), TEMPLATE_URL);
    if (gen === lookGen) sheet = next;
  } catch (err) {
    logFault('sheet reload', err);
  }
}

function onTrayItem(id) {
  switch (id) {
    case 'dnd-1h': setDnd(Date.now() + DND_HOUR_MS); break;
    case 'dnd-morning': setDnd(morningAfter(new Date()).getTime()); break;
    case 'dnd-off': setDnd(0); break;
    case 'home-screen': goHome().catch((err) => logFault('home screen', err)); break;
    case 'notices': showCard(pending()); break;
    case 'update-card': showUpdateCard(); break;
    case 'size': reloadSheet(); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Update offer

const SIGN_ABOVE_BOX = 10;
// The sign stays full-size as long as two notice bubbles would.
const SIGN_SHRINK_MS = 2 * BUBBLE_MS;
const SNOOZE_MIN_MS = 60000;
const SNOOZE_MAX_MS = 2000000000;
const CHECK_HINT_MS = 2000;
const SNOOZE_HINT_MS = 2200;
const APPLY_FAILED_MS = 2600;
const NOTES_FALLBACK = '体验优化与问题修复';
const CLOSE_MARK = '<span class="x" data-act="close">✕</span>';

/** An offer as the page keeps it, every field a string; null for nothing offered or a malformed record. */
function asOffer(info) {
  if (!isObject(info) || typeof info.version !== 'string' || info.version === '') return null;
  return { version: info.version, notes: textOf(info.notes), current: textOf(info.current) };
}

const offerReady = () => updateInfo !== null && updateReady === updateInfo.version;

function snoozeEnd() {
  const end = Number(store(STORE.snooze));
  return Number.isFinite(end) ? end : 0;
}

function onUpdateEvent(payload, installed) {
  const info = asOffer(payload);
  if (!info) return;
  if (installed) updateReady = info.version;
  if (!updateForced) offerUpdate(info, false);
}

function offerUpdate(info, forced) {
  if (!forced && store(STORE.skipVersion) === info.version) return;
  updateInfo = info;
  updateForced = updateForced || forced;
  updateTray();
  if (forced) {
    showUpdateCard();
  } else if (snoozeEnd() > Date.now()) {
    // The tray's badge shows meanwhile; the sign waits for the snooze to end.
    scheduleSnooze();
  } else {
    showSign(info);
  }
}

function showSign(info) {
  hideCard();
  const [title, line] = offerReady()
    ? [`新版本 ${info.version} 已准备好`, '下次启动就用上了，点牌子看看']
    : [`有新版本 ${info.version}`, '点牌子看看更新了什么'];
  setBubble('bubble sign', `<div class="tx"><b>${esc(title)}</b><small>${esc(line)}</small></div>`, boxH() + SIGN_ABOVE_BOX);
  signShown = true;
  react('happy');
  armBubble(SIGN_SHRINK_MS, () => {
    if (noteDue()) {
      hideBubble();
      return;
    }
    if (!signShown || updateForced) return;
    // The tag keeps the sign's place; a click on it still opens the card.
    swapBubble('bubble mini sign-mini', '<div class="tx">⬆ 新版本</div>');
  });
}

async function showUpdateCard() {
  if (!updateInfo) {
    let found;
    try {
      found = await native.updateCheck();
    } catch {
      // Told apart from "nothing newer" below.
    }
    // An offer that arrived while this check ran is as good as the one found.
    updateInfo = updateInfo ?? asOffer(found);
    if (updateInfo) showUpdateCard();
    else if (found === null) showHint('已是最新版本', CHECK_HINT_MS);
    else showHint('暂时无法检查更新', CHECK_HINT_MS);
    return;
  }
  const info = updateInfo;
  hideBubble();
  const release = session && isObject(session.release) ? session.release : null;
  const ownNotes = release && textOf(release.version) === info.version ? textOf(release.notes) : '';
  const lines = noteLines(ownNotes || info.notes);
  const items = (lines.length > 0 ? lines : [NOTES_FALLBACK]).map((l) => `<li>${esc(l)}</li>`).join('');
  const minimum = textOf(session?.min_version) || info.version;
  const ready = offerReady() && !updateForced;
  let head;
  if (updateForced) head = ['需要更新后才能继续收提醒', `当前 ${info.current} · 最低 ${minimum}`];
  else if (ready) head = [`桌面宠物 ${info.version} 已准备好`, `已在后台下载好，下次启动生效 · 当前 ${info.current}`];
  else head = [`桌面宠物 ${info.version}`, `下载后自动重启 · 当前 ${info.current}`];
  const now = '<span class="btn pri" data-up="now">现在更新</span>';
  let buttons;
  if (ready) buttons = '<span class="btn pri" data-up="apply">现在重启</span><span class="btn" data-act="close">下次启动再说</span>';
  else if (updateForced) buttons = now;
  else buttons = `${now}<span class="btn" data-up="tonight">今晚再说</span><span class="btn ghost" data-up="skip">跳过此版</span>`;
  // A chat reply still under way must not write into this card.
  chatNotice = null;
  replyDraft = null;
  openCard(`pcard update${updateForced ? ' forced' : ''}`,
    `<div class="hd up-hd"><span class="up-ic">⬆</span><b>${esc(head[0])}<small>${esc(head[1])}</small></b>${updateForced ? '' : CLOSE_MARK}</div>`
    + `<ul class="up-notes">${items}</ul><div class="acts">${buttons}</div>`);
}

function updateAction(kind) {
  if (kind === 'now') {
    installUpdate();
    return;
  }
  if (kind === 'apply') {
    applyUpdate();
    return;
  }
  if (!updateInfo || updateForced) return;
  if (kind === 'tonight') {
    save(STORE.snooze, String(tonight(new Date(Date.now()))));
    scheduleSnooze();
    hideCard();
    showHint('好，今晚 10 点后再提醒你', SNOOZE_HINT_MS);
  } else if (kind === 'skip') {
    save(STORE.skipVersion, updateInfo.version);
    updateInfo = null;
    hideCard();
    updateTray();
  }
}

function scheduleSnooze() {
  clearTimeout(snoozeTimer);
  const wait = Math.max(SNOOZE_MIN_MS, snoozeEnd() - Date.now());
  snoozeTimer = setTimeout(() => {
    snoozeTimer = 0;
    save(STORE.snooze, '0');
    if (!updateInfo) return;
    const info = updateInfo;
    updateInfo = null;
    offerUpdate(info, false);
  }, Math.min(wait, SNOOZE_MAX_MS));
}

async function installUpdate() {
  cardEl.hidden = false;
  tickSoon();
  cardHeader('正在更新，完成后自动重启…');
  const gen = cardGen;
  try {
    // A successful install restarts the program and never answers.
    await native.updateInstall();
    if (gen === cardGen) cardHeader('已是最新版本');
  } catch (err) {
    if (gen !== cardGen) return;
    cardEl.innerHTML = `<div class="hd"><b>${esc(errorText(err, '更新失败，稍后再试'))}</b>${CLOSE_MARK}</div>`;
    placeCard();
  }
}

async function applyUpdate() {
  cardHeader('正在重启…');
  const gen = cardGen;
  try {
    await native.updateApply();
  } catch (err) {
    // The program carries on as it was: the card must not go on saying it restarts.
    if (gen === cardGen) hideCard();
    showHint(errorText(err, '重启失败，退出后再打开就是新版本'), APPLY_FAILED_MS);
  }
}

async function checkMinVersion() {
  const asked = session;
  if (!asked) return;
  try {
    const system = await native.systemInfo();
    if (session !== asked || !mustUpdate(isObject(system) ? system.app_version : '', asked.min_version)) return;
    const found = asOffer(await native.updateCheck());
    if (session !== asked) return;
    if (found) offerUpdate(found, true);
    else showHint('这个版本太旧了，请到官网下载最新版');
  } catch {
    // The next load of the session asks again.
  }
}

// ---------------------------------------------------------------------------------------------
// Start

async function useTemplateLook() {
  takeLook(null, {}, new Map(), await loadSheet(null, TEMPLATE_URL));
}

function every(ms, check, name) {
  setInterval(() => {
    check().catch((err) => logFault(name, err)).finally(tickSoon);
  }, ms);
}

async function boot() {
  await refreshArea();
  const storedX = store(STORE.x);
  const x = storedX !== null && storedX.trim() !== '' ? Number(storedX) : NaN;
  winX = Number.isFinite(x) ? clamp(x, minX(), maxX()) : area.x + area.width - window.innerWidth - START_OFFSET;
  moveWindow(winX, floorY(), true);
  try {
    await loadSession();
  } catch (err) {
    logFault('session', err);
    // The user's pet could not be loaded: the template keeps the desktop company meanwhile, and
    // the next sync that carries the pet loads it.
    if (!sheet) {
      try {
        await useTemplateLook();
      } catch (templateErr) {
        logFault('template load', templateErr);
      }
    }
    updateTray();
  }
  if (dndUntil() > Date.now() || petSleeps()) sleep();
  else startIdle();
  measureFramePeriod();
  requestAnimationFrame(tick);
  schedule();
  syncOnce();
  onboardOnce().catch((err) => logFault('menu tip', err));
  every(SCREEN_CHECK_MS, watchScreen, 'screen check');
  every(AREA_CHECK_MS, refreshArea, 'work area');
  every(WINDOW_CHECK_MS, watchWindow, 'window check');
  native.updateAutoSet(isOn(STORE.autoUpdate)).catch(() => {});
  if (snoozeEnd() > Date.now()) scheduleSnooze();
}

// What the user and the shell do may change what the pet shows: the loop looks after each.
function thenTick(handler) {
  return (...args) => {
    try {
      return handler(...args);
    } finally {
      tickSoon();
    }
  };
}

function listen(event, handler) {
  native.listen(event, thenTick(handler)).catch((err) => logFault(`listen ${event}`, err));
}

canvas.addEventListener('pointerdown', thenTick(onPointerDown));
canvas.addEventListener('pointermove', onDragMove);
canvas.addEventListener('pointerup', thenTick(finishDrag));
canvas.addEventListener('pointercancel', thenTick(finishDrag));
canvas.addEventListener('lostpointercapture', thenTick(finishDrag));
canvas.addEventListener('contextmenu', thenTick(onContextMenu));
bubbleEl.addEventListener('click', thenTick(onBubbleClick));
cardEl.addEventListener('click', thenTick(onCardClick));
cardEl.addEventListener('keydown', thenTick(onCardKey));
cardEl.addEventListener('pointerdown', thenTick(onCardPress));
listen('pet-mouse-up', onNativeMouseUp);
// Nothing shows differently until the next check: the loop is not woken for it. A change told
// before the page listened is lost, so what was asked before counts as old.
native.listen('desktop-windows-changed', () => { windowsChanges += 1; })
  .then(() => { windowsChanges += 1; hearsWindowChanges = true; })
  .catch((err) => logFault('listen desktop-windows-changed', err));
listen('desktop-bound', onBound);
listen('desktop-settings-changed', () => loadSession().catch((err) => logFault('session', err)));
listen(SESSION_REVOKED_EVENT, () => onRevoked().catch((err) => logFault('revocation', err)));
listen('tray', onTrayItem);
listen('update-available', (info) => onUpdateEvent(info, false));
listen('update-ready', (info) => onUpdateEvent(info, true));

globalThis.__petDebug = () => ({
  mode,
  key: play.key,
  sleeping: pet ? pet.sleeping === true : null,
  x: Math.round(winX),
  y: Math.round(winY),
  perch: perch.kind,
});

boot().catch((err) => logFault('start', err));
