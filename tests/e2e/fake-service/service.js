// A stand-in for the pet service, written from the wire format the client speaks: one table of
// endpoints, a record of every request, and replies a test can script (bind states, revocation,
// token rotation, delays, error statuses, bodies that are not JSON). No sockets here: server.js
// puts it behind HTTPS, and the node tests call `handle` directly through a fake `native`.

import { randomBytes } from 'node:crypto';
import { Refusal } from './refusal.js';
import { VISIT_CONTROL, VISIT_ENDPOINTS, Visits } from './visits.js';

export const API_ROOT = '/api/desktopPet/';
export const CATEGORY_IDS = ['chat', 'order', 'activity', 'risk', 'health', 'contest', 'social', 'other'];
const CATEGORY_NAMES = ['聊天消息', '订单与服务', '组局', '风险与定位提醒', '健康提醒', '评选', '点赞、评论、关注与配对', '公益、系统与陪伴计划'];
const LEVELS = ['alert', 'summary', 'full'];
const BOOLEAN_PREFS = ['lock_hide', 'mute_phone', 'receive_visits'];
const REVOKED_DATA = { reason: 'token_invalid', reason_text: '登录已失效，请重新扫码绑定' };

export const newToken = () => randomBytes(32).toString('hex');
const nowSeconds = () => Math.floor(Date.now() / 1000);
const clone = (value) => structuredClone(value);

function envelope(code, data, msg = '') {
  return { code, msg, data };
}

function defaultPrefs() {
  return {
    level: 'summary',
    categories: Object.fromEntries(CATEGORY_IDS.map((id) => [id, true])),
    quiet: { enabled: false, start: '23:00', end: '08:00' },
    lock_hide: true,
    mute_phone: true,
    receive_visits: true,
  };
}

const DEMO_PET = {
  name: '团子',
  level: 3,
  status_text: '在桌面上陪你',
  emotion: { key: 'calm', name: '平静' },
  state: { satiety: 80, mood: 90, cleanliness: 70, energy: 60 },
  sleeping: false,
  needs: [],
};

// The user's own pet is a manifest pet: its sheet comes from the fake's picture path (sprites.js).
export const SPRITE_PATH = '/sprites/';
const PET_ACTIONS = {
  idle: [0, 1, 2, 3], blink: [4], walk: [5, 6, 7, 8, 9, 10], happy: [11, 12, 13], pet: [14, 15],
  eat: [16, 17], sleep: [18, 19], sad: [20, 21], lie: [22, 23], hop: [11, 12], shake: [20, 21],
};
const PET_MANIFEST = { actions: PET_ACTIONS, anchors: Array.from({ length: 24 }, () => ({ x: 32, y: 18 })) };

let noticeNumber = 0;

/** A notice as the service sends it; `fields` override the defaults. */
export function makeNotice(fields = {}) {
  noticeNumber += 1;
  const id = fields.id ?? `item-${noticeNumber}`;
  return {
    id,
    ids: [`n${noticeNumber}`],
    count: 1,
    category: 'order',
    category_name: '订单与服务',
    text: '你的订单已发货',
    priority: 'normal',
    reaction: 'happy',
    created_at: nowSeconds(),
    ...fields,
  };
}

/** Checks a settings patch the way the service would: exactly one known preference. */
function settingsPatchError(patch) {
  const keys = patch && typeof patch === 'object' ? Object.keys(patch) : [];
  if (keys.length !== 1) return '一次只能改一项设置';
  const [key] = keys;
  const value = patch[key];
  if (key === 'level') return LEVELS.includes(value) ? '' : '提醒内容不对';
  if (key === 'categories') {
    const ids = value && typeof value === 'object' ? Object.keys(value) : [];
    return ids.length === 1 && CATEGORY_IDS.includes(ids[0]) && typeof value[ids[0]] === 'boolean' ? '' : '提醒类别不对';
  }
  if (key === 'quiet') {
    const ok = value && typeof value.enabled === 'boolean' && /^\d\d:\d\d$/.test(value.start) && /^\d\d:\d\d$/.test(value.end);
    return ok ? '' : '勿扰时间不对';
  }
  if (BOOLEAN_PREFS.includes(key)) return typeof value === 'boolean' ? '' : '设置值不对';
  return '没有这项设置';
}

/**
 * The endpoint table: path below the API root, method, whether a device token is required, and
 * the default reply's data. Everything else about a reply comes from the test's script.
 */
export const ENDPOINTS = [
  { path: 'bind/create', method: 'POST', auth: false, data: (svc, req) => svc.createTicket(req.json?.device) },
  { path: 'bind/poll', method: 'GET', auth: false, data: (svc, req) => svc.pollTicket(req.query.get('poll_token')) },
  { path: 'session', method: 'GET', auth: true, data: (svc) => svc.sessionRecord() },
  { path: 'pet', method: 'GET', auth: true, data: (svc) => ({ appearance_version: svc.appearance, choreo: null, pet: svc.petRecord() }) },
  { path: 'sync', method: 'GET', auth: true, data: (svc, req) => svc.syncReply(req.query) },
  { path: 'notice/ack', method: 'POST', auth: true, data: (svc, req) => svc.readNotices(req.json?.ids) },
  { path: 'notice/openOnPhone', method: 'POST', auth: true, data: (svc, req) => svc.readNotices([req.json?.id]) },
  { path: 'chat/recent', method: 'GET', auth: true, data: (svc) => clone(svc.chat) },
  { path: 'chat/reply', method: 'POST', auth: true, data: (svc, req) => svc.reply(req.json) },
  { path: 'settings', method: 'POST', auth: true, data: (svc, req) => svc.applySettings(req.json) },
  { path: 'logout', method: 'POST', auth: true, data: (svc) => svc.logout() },
  ...VISIT_ENDPOINTS,
];

export class FakeService {
  /**
   * @param {object} options
   * @param {string} options.origin the origin the QR links name (must match the program's build)
   * @param {number} [options.demoDelayMs] when set, every new code is scanned and then confirmed by itself after this long
   */
  constructor({ origin = 'https://127.0.0.1', demoDelayMs = 0 } = {}) {
    this.origin = origin;
    this.demoDelayMs = demoDelayMs;
    this.reset();
  }

  reset() {
    this.clearTimers();
    this.requests = [];
    this.scripts = new Map();
    this.tickets = [];
    this.token = null;
    this.pendingRotation = null;
    this.nickname = '米沃拉用户';
    this.bindExpiresIn = 120;
    this.bindPollInterval = 2;
    this.categories = Object.fromEntries(CATEGORY_IDS.map((id, i) => [id, CATEGORY_NAMES[i]]));
    this.device = { bound_at: 0, name: '', prefs: defaultPrefs() };
    this.pet = clone(DEMO_PET);
    this.hasPet = true;
    this.appearance = 'a1';
    this.revision = 1;
    this.visits = new Visits();
    this.notices = [];
    this.closed = [];
    this.pictureRequests = [];
    this.failPictures = 0;
    this.pollSeconds = 10;
    this.idlePollSeconds = 60;
    this.chat = { title: '小林', full: true, messages: [{ mine: false, sender: '小林', text: '晚上一起吃饭吗？' }], can_reply: true };
    this.timers = new Set();
    return {};
  }

  get fingerprint() {
    return `v${this.revision}`;
  }

  /** Something changed on the service: the next sync with the old fingerprint gets it. */
  bump() {
    this.revision += 1;
    return { v: this.fingerprint };
  }

  /** The pet as the pet endpoint gives it, its sheet on the fake's own origin. */
  petRecord() {
    if (!this.hasPet) return null;
    return { ...clone(this.pet), sprite: { url: `${this.origin}${SPRITE_PATH}${this.appearance}.png`, manifest: clone(PET_MANIFEST) } };
  }

  /** Changes pet fields and, with `appearance`, its look; `adopted: false` takes the pet away. */
  setPet({ patch = {}, appearance, adopted } = {}) {
    this.pet = { ...this.pet, ...patch };
    if (appearance !== undefined) this.appearance = String(appearance);
    if (adopted !== undefined) this.hasPet = Boolean(adopted);
    return this.bump();
  }

  /** A new unread notice (fields as `makeNotice`); the next changed sync carries it. */
  addNotice(fields = {}) {
    const notice = makeNotice(fields);
    this.notices = [...this.notices.filter((n) => n.id !== notice.id), notice];
    this.bump();
    return notice;
  }

  /** What a newcomer trying the demo finds after binding: a chat to answer and an order with a web page. */
  addDemoNotices() {
    this.addNotice({ id: 'chat-xiaolin', category: 'chat', category_name: '聊天消息', text: '小林：晚上一起吃饭吗？', reaction: 'hop' });
    this.addNotice({
      category: 'order', category_name: '订单与服务', text: '你的猫粮已发货', reaction: 'happy',
      // The demo build names the stand-in's own origin as the product site.
      web: `${this.origin}/orders/1024`,
    });
  }

  /** Notices read elsewhere (on the phone): they leave and the next sync names them as closed. */
  closeNotices({ ids = [] } = {}) {
    this.readNotices(ids);
    this.closed.push(...ids);
    return this.bump();
  }

  /** A chat reply from the computer: sent, and the conversation's notice is read. */
  reply(body) {
    this.readNotices([body?.id]);
    return { status: 'sent', text: String(body?.text ?? '') };
  }

  readNotices(ids) {
    const gone = new Set(Array.isArray(ids) ? ids : []);
    this.notices = this.notices.filter((n) => !n.ids.some((id) => gone.has(id)));
    return {};
  }

  /** Sync periods and quiet hours of the session record. */
  setSession({ pollSeconds, idlePollSeconds, quiet } = {}) {
    if (pollSeconds !== undefined) this.pollSeconds = pollSeconds;
    if (idlePollSeconds !== undefined) this.idlePollSeconds = idlePollSeconds;
    if (quiet !== undefined) this.device = { ...this.device, prefs: { ...this.device.prefs, quiet: clone(quiet) } };
    return {};
  }

  clearTimers() {
    for (const timer of this.timers ?? []) clearTimeout(timer);
    this.timers?.clear();
  }

  /** Changes the settings a test may tune: nickname, bind timings, the categories offered. */
  configure({ nickname, bindExpiresIn, bindPollInterval, categories, demoDelayMs } = {}) {
    if (nickname !== undefined) this.nickname = String(nickname);
    if (bindExpiresIn !== undefined) this.bindExpiresIn = Number(bindExpiresIn);
    if (bindPollInterval !== undefined) this.bindPollInterval = Number(bindPollInterval);
    if (demoDelayMs !== undefined) this.demoDelayMs = Number(demoDelayMs);
    if (Array.isArray(categories)) {
      this.categories = Object.fromEntries(categories.map((id) => [id, CATEGORY_NAMES[CATEGORY_IDS.indexOf(id)] ?? id]));
    }
    return {};
  }

  /**
   * Queues a reply for one endpoint (by its path, e.g. "sync"). Fields: `delayMs`; `status`;
   * a raw `body` text or `bodyBase64` bytes; or an envelope from `code`/`msg`/`data` (code 1
   * when only `data` is given). With neither, the default reply goes out (after the delay, with
   * the status). `sticky` keeps it for every later request until cleared.
   */
  script(path, reply) {
    if (!ENDPOINTS.some((e) => e.path === path)) throw new Error(`unknown endpoint ${path}`);
    const queue = this.scripts.get(path) ?? [];
    queue.push({ ...reply });
    this.scripts.set(path, queue);
    return {};
  }

  clearScripts() {
    this.scripts.clear();
    return {};
  }

  nextScript(path) {
    const queue = this.scripts.get(path);
    if (!queue?.length) return null;
    return queue[0].sticky ? queue[0] : queue.shift();
  }

  /** Makes `token` the valid device token, as after a binding. */
  setToken({ token = newToken() } = {}) {
    this.token = token;
    if (!this.device.bound_at) this.device = { ...this.device, bound_at: nowSeconds(), name: this.device.name || '测试电脑' };
    return { token };
  }

  /** Ends the session: every later request with the old token is answered with code -1. */
  revoke() {
    this.token = null;
    return {};
  }

  /** The next sync hands out a replacement token, which becomes the valid one. */
  rotate({ token = newToken() } = {}) {
    this.pendingRotation = token;
    return { token };
  }

  latestTicket() {
    return this.tickets[this.tickets.length - 1] ?? null;
  }

  ticketFor(code) {
    const ticket = code ? this.tickets.find((t) => t.code === code) : this.latestTicket();
    if (!ticket) throw new Error('no binding code has been asked for');
    return ticket;
  }

  /** Moves a binding code (the latest unless `code` is given) to a new state, as the phone would. */
  setBindState(state, { code, nickname, message, token } = {}) {
    const ticket = this.ticketFor(code);
    ticket.state = state;
    if (nickname !== undefined) ticket.nickname = String(nickname);
    if (message !== undefined) ticket.message = String(message);
    if (state === 'confirmed') {
      ticket.token = token ?? newToken();
      this.token = ticket.token;
      this.nickname = ticket.nickname;
      this.device = { ...this.device, bound_at: nowSeconds(), name: ticket.deviceName };
    }
    return { code: ticket.code, token: ticket.token ?? null };
  }

  createTicket(device) {
    const code = randomBytes(6).toString('hex');
    const ticket = {
      code,
      pollToken: `p-${randomBytes(8).toString('hex')}`,
      state: 'waiting',
      nickname: this.nickname,
      deviceName: String(device?.name ?? ''),
      device: clone(device ?? null),
      message: '',
      token: null,
    };
    this.tickets.push(ticket);
    if (this.demoDelayMs > 0) this.confirmByItself(ticket);
    return {
      qr_content: `${this.origin}/d/pet?b=${code}`,
      poll_token: ticket.pollToken,
      expires_in: this.bindExpiresIn,
      poll_interval: this.bindPollInterval,
    };
  }

  confirmByItself(ticket) {
    const later = (ms, step) => {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        step();
      }, ms);
      timer.unref?.();
      this.timers.add(timer);
    };
    later(this.demoDelayMs, () => {
      if (ticket.state !== 'waiting' || ticket !== this.latestTicket()) return;
      ticket.state = 'scanned';
      later(this.demoDelayMs, () => {
        if (ticket.state !== 'scanned' || ticket !== this.latestTicket()) return;
        this.setBindState('confirmed', { code: ticket.code });
        this.addDemoNotices();
      });
    });
  }

  pollTicket(pollToken) {
    const ticket = this.tickets.find((t) => t.pollToken === pollToken);
    if (!ticket) return { status: 'expired' };
    const user = { nickname: ticket.nickname };
    switch (ticket.state) {
      case 'scanned': return { status: 'scanned', user };
      case 'confirmed': return { status: 'confirmed', user, token: ticket.token };
      case 'failed': return ticket.message ? { status: 'failed', message: ticket.message } : { status: 'failed' };
      case 'expired':
      case 'cancelled': return { status: ticket.state };
      default: return { status: 'waiting' };
    }
  }

  sessionRecord() {
    return {
      user: { nickname: this.nickname },
      device: clone(this.device),
      categories: clone(this.categories),
      poll_seconds: this.pollSeconds,
      idle_poll_seconds: this.idlePollSeconds,
    };
  }

  // Unread notices go out again with every changed reply, as the service does after a restart.
  syncReply(query) {
    const visits = this.visits.syncPart(this, query);
    let reply;
    if (query.get('v') === this.fingerprint && !visits.news) {
      reply = { changed: false, v: this.fingerprint };
    } else {
      const pet = this.petRecord();
      reply = {
        changed: true,
        v: this.fingerprint,
        cursor: `c${this.revision}`,
        acursor: `a${this.revision}`,
        vcursor: this.revision,
        notices: clone(this.notices),
        closed: this.closed.splice(0),
        ...(pet ? { pet: { ...pet, appearance_version: this.appearance } } : {}),
        ...visits.fields,
      };
      this.visits.delivered();
    }
    if (this.pendingRotation) {
      reply.rotate_token = this.pendingRotation;
      this.token = this.pendingRotation;
      this.pendingRotation = null;
    }
    return reply;
  }

  applySettings(patch) {
    const error = settingsPatchError(patch);
    if (error) throw new Refusal(error);
    const [key] = Object.keys(patch);
    const prefs = { ...this.device.prefs };
    if (key === 'categories') prefs.categories = { ...prefs.categories, ...patch.categories };
    else prefs[key] = clone(patch[key]);
    this.device = { ...this.device, prefs };
    return clone(this.device);
  }

  logout() {
    this.token = null;
    return {};
  }

  /**
   * Answers one request. `headers` is a list of [name, value] pairs in the order received.
   * Resolves with { status, contentType, body: Buffer, delayMs }.
   */
  handle({ method, path, headers = [], body = null }) {
    this.requests.push({ at: Date.now(), method, path, headers: headers.map(([n, v]) => [n, v]), body });
    const url = new URL(path, 'https://fake.invalid');
    const endpoint = url.pathname.startsWith(API_ROOT)
      ? ENDPOINTS.find((e) => e.path === url.pathname.slice(API_ROOT.length))
      : null;
    if (!endpoint || endpoint.method !== method) return rawReply(404, 'not found', 'text/plain');
    const script = this.nextScript(endpoint.path) ?? {};
    const delayMs = Number(script.delayMs ?? 0);
    if (script.body !== undefined || script.bodyBase64 !== undefined) {
      const bytes = script.bodyBase64 !== undefined ? Buffer.from(script.bodyBase64, 'base64') : Buffer.from(String(script.body));
      return { ...rawReply(script.status ?? 200, bytes, script.contentType ?? 'application/json'), delayMs };
    }
    let reply;
    if (script.code !== undefined || script.data !== undefined) {
      reply = envelope(script.code ?? 1, script.data ?? null, script.msg ?? '');
    } else if (endpoint.auth && !this.isAuthorised(headers)) {
      reply = envelope(-1, clone(REVOKED_DATA));
    } else {
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        return { ...rawReply(400, JSON.stringify(envelope(0, null, '请求格式不对'))), delayMs };
      }
      try {
        reply = envelope(1, endpoint.data(this, { json, query: url.searchParams }));
      } catch (error) {
        if (!(error instanceof Refusal)) throw error;
        reply = envelope(0, null, error.message);
      }
    }
    return { ...rawReply(script.status ?? 200, JSON.stringify(reply)), delayMs };
  }

  isAuthorised(headers) {
    const token = headers.find(([name]) => name.toLowerCase() === 'token')?.[1];
    return this.token !== null && token === this.token;
  }

  /** The recorded requests, optionally only those to one endpoint path (e.g. "settings"). */
  requestsTo(path) {
    return this.requests.filter((r) => new URL(r.path, 'https://fake.invalid').pathname === API_ROOT + path);
  }

  state() {
    return {
      token: this.token,
      device: clone(this.device),
      tickets: this.tickets.map(({ code, state, pollToken }) => ({ code, state, poll_token: pollToken })),
      requests: this.requests.length,
    };
  }
}

function rawReply(status, body, contentType = 'application/json') {
  return { status, contentType, body: Buffer.isBuffer(body) ? body : Buffer.from(body), delayMs: 0 };
}

/**
 * The control operations by method and path, shared by the HTTP control port and any other
 * driver: each takes the service and the parsed JSON body (or the query for GETs).
 */
export const CONTROL = {
  'GET /requests': (svc, q) => ({ requests: svc.requests.slice(Number(q.since ?? 0)), total: svc.requests.length }),
  'GET /state': (svc) => svc.state(),
  'POST /reset': (svc) => svc.reset(),
  'POST /configure': (svc, b) => svc.configure(b),
  'POST /script': (svc, b) => svc.script(b.endpoint, b.reply ?? {}),
  'POST /clear-scripts': (svc) => svc.clearScripts(),
  'POST /token': (svc, b) => svc.setToken(b),
  'POST /revoke': (svc) => svc.revoke(),
  'POST /rotate': (svc, b) => svc.rotate(b),
  'POST /notice': (svc, b) => svc.addNotice(b),
  'POST /picture-fails': (svc, b) => { svc.failPictures = Number(b.count ?? 1); return {}; },
  'POST /notice/close': (svc, b) => svc.closeNotices(b),
  'POST /pet': (svc, b) => svc.setPet(b),
  'POST /session': (svc, b) => svc.setSession(b),
  'POST /chat': (svc, b) => { svc.chat = { ...svc.chat, ...b }; return {}; },
  'POST /bind/scan': (svc, b) => svc.setBindState('scanned', b),
  'POST /bind/confirm': (svc, b) => svc.setBindState('confirmed', b),
  'POST /bind/cancel': (svc, b) => svc.setBindState('cancelled', b),
  'POST /bind/expire': (svc, b) => svc.setBindState('expired', b),
  'POST /bind/fail': (svc, b) => svc.setBindState('failed', b),
  ...VISIT_CONTROL,
};
