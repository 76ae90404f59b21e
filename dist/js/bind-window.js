// The bind window: a QR code for the phone app, polling until the phone confirms, then the
// device token into the keychain and every window told. It runs while the window is still
// hidden, so a code is waiting by the time the user first opens it.

import { api, ApiError, hasToken, saveToken, SESSION_REVOKED_EVENT, SITE_ORIGIN } from './api.js';
import { native } from './native.js';
import { text, numberOf } from './markup.js';

const BIND_POLL_MIN_S = 2;
const STATES = ['wait', 'scanned', 'done', 'expired', 'error'];
const EXPIRED_TITLE = '二维码已失效';
const CANCELLED_TITLE = '已在手机上取消';
const FAILED_TEXT = '绑定失败，请重试';
const KEYCHAIN_TEXT = '系统钥匙串没有允许保存绑定信息。点“重试”再扫一次，系统弹窗时点“始终允许”';

let ticket = null;
let timer = null;
let expiresAt = 0;
// Bumped whenever polling stops, so a reply for a chain that has been stopped is dropped.
let pollChain = 0;
// The code request in flight; a second `fresh` joins it instead of asking for another code.
let creating = null;

const $ = (id) => document.getElementById(id);
const isObject = (value) => typeof value === 'object' && value !== null;
// Only the service client's errors carry a line for the user; anything else (a refused picture,
// a malformed ticket) leaves the error line empty rather than showing the engine's own words.
const lineOf = (failure) => (failure instanceof ApiError ? failure.message : '');
const nicknameOf = (reply) => text(reply?.user?.nickname);

function show(state, text = '') {
  for (const name of STATES) $(`st-${name}`).hidden = name !== state;
  if (state === 'error') $('err-text').textContent = text;
}

function stopPolling() {
  clearTimeout(timer);
  timer = null;
  pollChain += 1;
}

function showReason(text) {
  const reason = $('reason');
  reason.textContent = text;
  reason.hidden = text === '';
}

function fresh(reasonText = '') {
  stopPolling();
  showReason(reasonText);
  if (!creating) creating = newCode().finally(() => { creating = null; });
  return creating;
}

async function newCode() {
  try {
    const next = await api.bindCreate();
    if (!isObject(next)) throw new TypeError('the bind ticket is not an object');
    ticket = next;
    // A life that is no finite number ends at once: the window offers a fresh code, never "NaN".
    const life = numberOf(next.expires_in) * 1000;
    expiresAt = Date.now() + (Number.isFinite(life) ? life : 0);
    const svg = await native.qrSvg(next.qr_content);
    // Our own encoder's picture of the code, not text from the service.
    $('qr').innerHTML = svg;
    $('qr2').innerHTML = svg;
    show('wait');
    poll();
  } catch (failure) {
    show('error', lineOf(failure));
  }
}

function countdown() {
  const left = Math.max(0, Math.round((expiresAt - Date.now()) / 1000));
  $('left').textContent = `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')} 后失效`;
}

function poll() {
  if (!ticket) return;
  countdown();
  clearTimeout(timer);
  const chain = pollChain;
  const current = ticket;
  const seconds = Math.max(BIND_POLL_MIN_S, numberOf(current.poll_interval) || 0);
  timer = setTimeout(() => pollOnce(chain, current), seconds * 1000);
}

function expire(title) {
  show('expired');
  $('exp-title').textContent = title;
}

async function pollOnce(chain, current) {
  timer = null;
  const live = () => chain === pollChain && ticket === current;
  if (!live()) return;
  if (Date.now() > expiresAt) {
    expire(EXPIRED_TITLE);
    return;
  }
  let reply = null;
  try {
    reply = await api.bindPoll(current.poll_token);
  } catch {
    // Network trouble: the next poll tries again.
  }
  if (!live()) return;
  const status = reply?.status;
  if (status === 'scanned') {
    show('scanned');
    $('who').textContent = nicknameOf(reply);
  } else if (status === 'confirmed' && typeof reply.token === 'string' && reply.token !== '') {
    ticket = null;
    stopPolling();
    // A new code asked for during a slow keychain write (the refresh link, a revocation) owns
    // the window from then on: this confirmation must not cover it or leave its polls running.
    const storing = pollChain;
    try {
      await saveToken(reply.token);
    } catch {
      if (storing === pollChain) show('error', KEYCHAIN_TEXT);
      return;
    }
    if (storing === pollChain) await done(nicknameOf(reply));
    return;
  } else if (status === 'expired' || status === 'cancelled') {
    // The service has given up on this code, so showing the window again makes a new one.
    expiresAt = 0;
    expire(status === 'cancelled' ? CANCELLED_TITLE : EXPIRED_TITLE);
    return;
  } else if (status === 'failed') {
    show('error', text(reply.message) || FAILED_TEXT);
    return;
  }
  poll();
}

async function done(nickname) {
  ticket = null;
  stopPolling();
  show('done');
  // Why a new code was needed ("已在这台电脑上解除绑定") no longer holds once bound again.
  showReason('');
  $('done-who').textContent = nickname;
  $('autostart').checked = true;
  try {
    await native.emit('desktop-bound');
  } catch {
    // The other windows also learn of the binding when they are next shown.
  }
}

async function onShown() {
  const bound = await hasToken();
  if (bound || creating) return;
  if (!ticket || Date.now() > expiresAt) fresh();
}

function onClick(id, action) {
  $(id).addEventListener('click', (event) => {
    event.preventDefault();
    action();
  });
}

const ignore = () => {};

async function finish() {
  await native.autostartSet($('autostart').checked).catch(ignore);
  await native.closeWindow('bind').catch(ignore);
}

async function openPrefs() {
  await native.openWindow('settings').catch(ignore);
  await native.closeWindow('bind').catch(ignore);
}

async function start() {
  onClick('refresh', () => fresh());
  onClick('refresh2', () => fresh());
  onClick('retry', () => fresh());
  onClick('ok', finish);
  onClick('prefs', openPrefs);
  onClick('download', () => native.openUrl(`${SITE_ORIGIN}/download`).catch(ignore));
  await Promise.all([
    native.listen(SESSION_REVOKED_EVENT, (revoked) => {
      fresh(typeof revoked?.reason_text === 'string' ? revoked.reason_text : '');
    }),
    native.listen('bind-window-shown', onShown),
  ]);
  const bound = await hasToken();
  if (creating || ticket) return;
  if (bound) show('done');
  else fresh();
}

start().catch((failure) => native.log(`bind window: ${failure?.message ?? failure}`));
