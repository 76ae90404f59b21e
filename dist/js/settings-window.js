// The settings window: the pet's local preferences (local storage, read by the pet window),
// the notice preferences this device keeps on the service, and the binding itself.

import { api, ApiError, hasToken, SESSION_REVOKED_EVENT } from './api.js';
import { native } from './native.js';
import { text, numberOf } from './markup.js';

const LOCAL = {
  size: 'mv-desktop-size',
  roam: 'mv-desktop-roam',
  hideBusy: 'mv-desktop-hide-busy',
  perch: 'mv-desktop-perch',
  visitors: 'mv-desktop-visitors',
  need: 'mv-desktop-need',
  autoUpdate: 'mv-desktop-auto-update',
};
const LOCAL_SWITCHES = [
  ['sw-roam', LOCAL.roam],
  ['sw-busy', LOCAL.hideBusy],
  ['sw-perch', LOCAL.perch],
  ['sw-visitors', LOCAL.visitors],
  ['sw-need', LOCAL.need],
];
const DEFAULT_SIZE = 'medium';
// The categories this page has a switch for; the session says which of them the service offers.
const PAGE_CATEGORIES = ['chat', 'order', 'activity', 'risk', 'health', 'contest', 'social', 'other'];
const QUIET_TAIL = '，宠物睡觉，提醒攒着';
const UNBIND_QUESTION = '解除后这台电脑不再收到提醒，宠物换回模板宠物；可随时重新扫码。确定解除吗？';
const UNBOUND_HERE = { reason: 'logout', reason_text: '已在这台电脑上解除绑定' };
const PRODUCT_NAME = 'Mivora 桌面宠物';
const CHECKING_TEXT = '正在检查…';
const UP_TO_DATE_TEXT = '已是最新版本';
const CHECK_FAILED_TEXT = '暂时无法检查更新';
const INSTALL_FAILED_TEXT = '更新失败，请稍后再试';
const INSTALL_LABEL = '更新并重启';
const TOKEN_KEPT_TEXT = '系统钥匙串没有允许删除绑定信息，这台电脑上的绑定还在。解锁钥匙串后再点一次“解除绑定”';

/** The last session loaded from the service, or null. */
let session = null;
/** The update known to be offered, or null; once set, the About button installs instead of checking. */
let pending = null;
// Bumped by every account load, so an older load that finishes late does not overwrite a newer one.
let accountLoad = 0;

const $ = (id) => document.getElementById(id);
const ignore = () => {};
const isObject = (value) => typeof value === 'object' && value !== null;
const messageOf = (failure) => (isObject(failure) && typeof failure.message === 'string' ? failure.message : '');
// Shown while the session names no quiet hours, instead of a range made of nothing.
const QUIET_MARKUP = $('quiet-range').textContent;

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
    // Storage unavailable: the preference lasts until the page closes.
  }
}

// One listener per control; reloading only swaps its action, so one click never sends twice.
const clickActions = new WeakMap();

function setClick(element, action) {
  if (!clickActions.has(element)) element.addEventListener('click', () => clickActions.get(element)?.());
  clickActions.set(element, action);
}

function pills(group, value, onPick) {
  const spans = [...document.querySelector(`[data-pills="${group}"]`).querySelectorAll('span')];
  for (const span of spans) {
    span.classList.toggle('on', span.getAttribute('data-v') === value);
    setClick(span, () => {
      for (const other of spans) other.classList.toggle('on', other === span);
      onPick(span.getAttribute('data-v') ?? '');
    });
  }
}

function sw(id, on, onChange) {
  const element = $(id);
  element.classList.toggle('on', on);
  setClick(element, () => {
    const next = !element.classList.contains('on');
    element.classList.toggle('on', next);
    onChange(next);
  });
}

function showPane(link) {
  const pane = link.getAttribute('data-pane');
  for (const other of document.querySelectorAll('[data-pane]')) other.classList.toggle('on', other === link);
  for (const section of document.querySelectorAll('.pane')) section.classList.toggle('on', section.id === pane);
}

async function loadLocal() {
  pills('size', store(LOCAL.size) ?? DEFAULT_SIZE, (size) => {
    save(LOCAL.size, size);
    native.emit('tray', 'size').catch(ignore);
  });
  for (const [id, key] of LOCAL_SWITCHES) sw(id, store(key) !== '0', (on) => save(key, on ? '1' : '0'));
  await loadAutostart();
  await loadAbout();
}

/** Read again at each showing: the bind window's "开机时自动出现" changes it after this page loaded. */
async function loadAutostart() {
  let autostart = false;
  try {
    autostart = (await native.autostartGet()) === true;
  } catch {
    // Unknown counts as off.
  }
  sw('sw-autostart', autostart, (on) => {
    native.autostartSet(on).catch(ignore);
  });
}

// --- About pane and automatic updating ---

const isOffer = (info) => isObject(info) && typeof info.version === 'string';

/** The switch only stores the choice and tells the updater; the pet window pushes it again at its start. */
async function loadAbout() {
  sw('sw-autoupdate', store(LOCAL.autoUpdate) !== '0', (on) => {
    save(LOCAL.autoUpdate, on ? '1' : '0');
    native.updateAutoSet(on).catch(ignore);
  });
  try {
    const info = await native.systemInfo();
    if (typeof info?.app_version === 'string' && info.app_version !== '') $('version').textContent = `${PRODUCT_NAME} ${info.app_version}`;
  } catch {
    // The line keeps the product name alone.
  }
}

function setUpdateText(text) {
  $('update-text').textContent = text;
}

/** Notes come only with a check the user asked for; set as text, so their line breaks show as spaces. */
function showOffer(info, withNotes) {
  pending = info;
  const notes = withNotes && typeof info.notes === 'string' && info.notes !== '' ? `：${info.notes}` : '';
  setUpdateText(`有新版本 ${info.version}${notes}`);
  $('check-update').textContent = INSTALL_LABEL;
}

async function checkUpdate() {
  if (pending) {
    await installPending();
    return;
  }
  setUpdateText(CHECKING_TEXT);
  let info;
  try {
    info = await native.updateCheck();
  } catch (failure) {
    setUpdateText(messageOf(failure) || CHECK_FAILED_TEXT);
    return;
  }
  if (info === null) setUpdateText(UP_TO_DATE_TEXT);
  else if (isOffer(info)) showOffer(info, true);
  else setUpdateText(CHECK_FAILED_TEXT);
}

async function installPending() {
  const button = $('check-update');
  button.disabled = true;
  setUpdateText(`正在下载 ${pending.version}，完成后自动重启…`);
  try {
    // On success the program restarts and this call never answers; an answer means the
    // offer was withdrawn meanwhile, and the button stays out of use.
    const answer = await native.updateInstall();
    setUpdateText(typeof answer === 'string' && answer !== '' ? answer : UP_TO_DATE_TEXT);
  } catch (failure) {
    setUpdateText(messageOf(failure) || INSTALL_FAILED_TEXT);
    button.disabled = false;
  }
}

function onCheckUpdateEvent() {
  showPane(document.querySelector('[data-pane="p-about"]'));
  checkUpdate().catch(ignore);
}

function onUpdateAvailable(info) {
  if (isOffer(info)) showOffer(info, false);
}

/** Sends one changed preference; a refusal shows on the error line and the control stays as the user left it. */
async function pushPrefs(patch) {
  let device;
  try {
    device = await api.settings(patch);
  } catch (failure) {
    $('notice-error').textContent = messageOf(failure);
    return;
  }
  if (session) session.device = device;
  await native.emit('desktop-settings-changed').catch(ignore);
}

function bindDate(seconds) {
  const at = new Date(seconds * 1000);
  // A date past any calendar shows nothing rather than "Invalid Date".
  if (Number.isNaN(at.getTime())) return '';
  return at.toLocaleDateString('zh-CN', { year: 'numeric', month: 'numeric', day: 'numeric' });
}

function showAccount(loaded) {
  const { device } = loaded;
  const name = text(device.name);
  $('acc-name').textContent = text(loaded.user?.nickname);
  $('acc-meta').textContent = `绑定于 ${bindDate(numberOf(device.bound_at))} · 这台电脑：${name}`;
  $('acc-device').textContent = name;
}

function showPrefs(loaded) {
  const p = loaded.device.prefs;
  pills('level', p.level, (level) => pushPrefs({ level }));
  const offered = isObject(loaded.categories) ? loaded.categories : {};
  for (const id of PAGE_CATEGORIES) {
    if (Object.hasOwn(offered, id)) {
      sw(`cat-${id}`, p.categories?.[id] === true, (on) => pushPrefs({ categories: { [id]: on } }));
    } else {
      // Not offered by the service: back to the markup state, and a click does nothing.
      $(`cat-${id}`).classList.remove('on');
      setClick($(`cat-${id}`), null);
    }
  }
  const quiet = isObject(p.quiet) ? p.quiet : {};
  sw('sw-quiet', quiet.enabled === true, (enabled) => pushPrefs({ quiet: { ...quiet, enabled } }));
  const hours = typeof quiet.start === 'string' && typeof quiet.end === 'string';
  $('quiet-range').textContent = hours ? `${quiet.start} – ${quiet.end}${QUIET_TAIL}` : QUIET_MARKUP;
  sw('sw-lock', p.lock_hide === true, (on) => pushPrefs({ lock_hide: on }));
  sw('sw-mute', p.mute_phone !== false, (on) => pushPrefs({ mute_phone: on }));
  sw('sw-receive', p.receive_visits !== false, (on) => pushPrefs({ receive_visits: on }));
}

async function loadAccount() {
  const load = ++accountLoad;
  const bound = await hasToken();
  if (load !== accountLoad) return;
  $('acc-bound').hidden = !bound;
  $('notice-pane-body').hidden = !bound;
  $('acc-unbound').hidden = bound;
  if (!bound) return;
  let loaded;
  try {
    loaded = await api.session();
  } catch {
    return;
  }
  if (load !== accountLoad) return;
  // A session without its device record cannot fill the panes; keep what they show.
  if (!isObject(loaded) || !isObject(loaded.device) || !isObject(loaded.device.prefs)) return;
  session = loaded;
  showAccount(loaded);
  showPrefs(loaded);
}

async function unbind() {
  if (!globalThis.confirm(UNBIND_QUESTION)) return;
  $('unbind-error').textContent = '';
  let kept = false;
  try {
    await api.logout();
  } catch (failure) {
    // The client clears the token whether or not the service heard us, so its own errors mean
    // nothing here; any other failure is the keychain refusing to delete the token.
    kept = !(failure instanceof ApiError);
  }
  // A locked keychain also answers "no token" to a read, so only a delete that went through
  // counts: until then the computer is still bound and nobody is told otherwise.
  if (kept || (await hasToken())) {
    $('unbind-error').textContent = TOKEN_KEPT_TEXT;
    return;
  }
  await native.emit(SESSION_REVOKED_EVENT, UNBOUND_HERE).catch(ignore);
  await loadAccount();
}

function start() {
  for (const link of document.querySelectorAll('[data-pane]')) link.addEventListener('click', () => showPane(link));
  $('unbind').addEventListener('click', () => {
    unbind().catch(ignore);
  });
  $('bind-now').addEventListener('click', () => {
    native.openWindow('bind').catch(ignore);
  });
  native.listen('desktop-bound', () => loadAccount());
  native.listen('settings-window-shown', () => {
    loadAutostart();
    loadAccount();
  });
  $('check-update').addEventListener('click', () => {
    checkUpdate().catch(ignore);
  });
  native.listen('check-update', onCheckUpdateEvent);
  native.listen('update-available', onUpdateAvailable);
  loadLocal();
  loadAccount();
}

start();
