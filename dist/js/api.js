// The service client: one method per endpoint, every request through the native `api_call`,
// the reply envelope unwrapped and every failure turned into one error type with a line for
// the user. The device token never enters the page; we only ask whether one is stored.

import { native } from './native.js';

export const SESSION_REVOKED_EVENT = 'desktop-session-revoked';
// The product web site. The build writes its MV_SITE_ORIGIN setting over this value when it
// embeds the page (tools/asset_gen.cpp), so the links here and the native link check agree;
// scripts run straight from the folder (the unit tests) see the default.
export const SITE_ORIGIN = 'https://www.mivora.example';
export const DEVICE_TOKEN_LEN = 64;
export const SYNC_OPEN_MAX = 40;
export const TOUCH_COUNT_MAX = 25;
const DEVICE_NAME_MAX = 20;
const API_ROOT = '/api/desktopPet/';
// The native side refuses a longer request path (API_PATH_MAX_BYTES); our paths are plain ASCII.
const API_PATH_MAX = 1200;

const NETWORK_TEXT = '网络不太好，稍后再试';
const FORMAT_TEXT = '服务器返回格式不对，稍后再试';
const REVOKED_TEXT = '桌面宠物登录已失效，请重新扫码';
const BUSY_TEXT = '桌面宠物服务繁忙';

const CODE_OK = 1;
const CODE_REVOKED = -1;

/** The one error of the client: `message` for the user, `code` (0, an HTTP status, -1 or the service's code), `data`. */
export class ApiError extends Error {
  constructor(message, code = 0, data = {}) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.data = data;
  }
}

/** True when the last `hasToken` of this page failed because the keychain refused. */
export let keychainDenied = false;

let appVersion = '';

const isObject = (value) => typeof value === 'object' && value !== null;
const textOr = (value, fallback) => (typeof value === 'string' && value !== '' ? value : fallback);

/** Cuts to `max` UTF-16 units without leaving half of a surrogate pair behind (the native JSON reader refuses lone halves). */
export function cutUnits(text, max) {
  let cut = text.slice(0, max);
  const last = cut.charCodeAt(cut.length - 1);
  if (cut.length < text.length && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return cut;
}

function randomBase36() {
  return Math.random().toString(36).slice(2, 10);
}

function clientActionId() {
  return `desk-${Date.now().toString(36)}-${randomBase36()}`;
}

/** A fresh id for one chat message; the caller keeps it for retries of the same message. */
export function clientMsgId() {
  return Date.now().toString(36) + randomBase36();
}

async function request(method, path, body) {
  let result;
  try {
    result = await native.apiCall(method, API_ROOT + path, body === null || body === undefined ? null : JSON.stringify(body));
  } catch (failure) {
    throw new ApiError(typeof failure === 'string' ? failure : NETWORK_TEXT, 0);
  }
  if (!isObject(result) || typeof result.status !== 'number' || typeof result.body !== 'string') {
    throw new ApiError(NETWORK_TEXT, 0);
  }
  const { status } = result;
  if (status < 200 || status >= 300) throw new ApiError(NETWORK_TEXT, status);
  let reply;
  try {
    reply = JSON.parse(result.body);
  } catch {
    throw new ApiError(FORMAT_TEXT, status);
  }
  // Valid JSON that is no envelope (an array, a number, null) is as unusable as broken JSON.
  if (!isObject(reply) || Array.isArray(reply) || typeof reply.code !== 'number') {
    throw new ApiError(FORMAT_TEXT, status);
  }
  const data = isObject(reply.data) ? reply.data : {};
  if (reply.code === CODE_REVOKED) {
    // Cleared before anyone hears of it, so every window that asks `hasToken` finds none.
    await forgetToken();
    const revoked = { reason: textOr(data.reason, ''), reason_text: textOr(data.reason_text, '') };
    native.emit(SESSION_REVOKED_EVENT, revoked).catch(() => {});
    throw new ApiError(textOr(reply.msg, REVOKED_TEXT), CODE_REVOKED, data);
  }
  if (reply.code !== CODE_OK) throw new ApiError(textOr(reply.msg, BUSY_TEXT), reply.code, data);
  return reply.data === undefined ? null : reply.data;
}

/** Whether a device token is stored; never rejects. Sets `keychainDenied`. */
export async function hasToken() {
  try {
    const token = await native.tokenGet();
    keychainDenied = false;
    return typeof token === 'string' && token.length === DEVICE_TOKEN_LEN;
  } catch (failure) {
    const text = isObject(failure) && 'message' in failure ? failure.message : failure;
    keychainDenied = String(text).includes('KEYCHAIN_DENIED');
    return false;
  }
}

/** Stores the device token; rejects with the native text. */
export async function saveToken(token) {
  await native.tokenSet(token);
}

/** Deletes the device token; rejects with the native text. */
export async function forgetToken() {
  await native.tokenClear();
}

function query(pairs) {
  return new URLSearchParams(pairs).toString();
}

function syncPath(v, cursor, acursor, open, vcursor, present) {
  return `sync?${query([
    ['v', String(v ?? '')],
    ['cursor', String(cursor)],
    ['acursor', String(acursor)],
    ['open', open.join(',')],
    ['vcursor', String(vcursor)],
    ['present', present ? '1' : '0'],
    ['av', appVersion],
  ])}`;
}

const fitsPath = (path) => (API_ROOT + path).length <= API_PATH_MAX;

/** Whether a sync with this fingerprint and these cursors can be sent at all (without open ids). */
export function syncFits(v, cursor, acursor, vcursor) {
  return fitsPath(syncPath(v, cursor, acursor, [], vcursor, true));
}

export const api = {
  async bindCreate() {
    const info = await native.systemInfo();
    const installationId = await native.installationId();
    const device = {
      installation_id: installationId,
      name: cutUnits(String(info.host_name ?? ''), DEVICE_NAME_MAX),
      os: info.os,
      os_version: info.os_version,
      app_version: info.app_version,
    };
    return request('POST', 'bind/create', { device });
  },
  bindPoll(pollToken) {
    return request('GET', `bind/poll?poll_token=${encodeURIComponent(pollToken)}`, null);
  },
  session() {
    return request('GET', 'session', null);
  },
  pet() {
    return request('GET', 'pet', null);
  },
  async sync(v, cursor, acursor, open, vcursor = 0, present = false) {
    if (!appVersion) {
      try {
        appVersion = String((await native.systemInfo()).app_version ?? '');
      } catch {
        // Left empty: the next sync asks again.
      }
    }
    // The open ids share the path's room with the cursors: ids are dropped, never the sync.
    const ids = (open ?? []).slice(0, SYNC_OPEN_MAX);
    let path = syncPath(v, cursor, acursor, ids, vcursor, present);
    while (ids.length > 0 && !fitsPath(path)) {
      ids.pop();
      path = syncPath(v, cursor, acursor, ids, vcursor, present);
    }
    const reply = await request('GET', path, null);
    const rotated = isObject(reply) ? reply.rotate_token : undefined;
    if (typeof rotated === 'string' && rotated.length === DEVICE_TOKEN_LEN) await saveToken(rotated);
    return reply;
  },
  ack(ids, action) {
    return request('POST', 'notice/ack', { ids, action });
  },
  openOnPhone(id) {
    return request('POST', 'notice/openOnPhone', { id });
  },
  act(action, touchCount = 1) {
    const touches = Math.max(1, Math.min(TOUCH_COUNT_MAX, touchCount));
    return request('POST', 'act', { action, client_action_id: clientActionId(), touch_count: touches });
  },
  visitorAct(visitorPetId, kind) {
    return request('POST', 'visitorAct', { visitor_pet_id: visitorPetId, kind });
  },
  chatRecent(id) {
    return request('GET', `chat/recent?id=${encodeURIComponent(id)}`, null);
  },
  chatReply(id, text, msgId = clientMsgId()) {
    return request('POST', 'chat/reply', { id, text, client_msg_id: msgId });
  },
  proactive(kind) {
    return request('POST', 'proactive', { proactive_kind: kind });
  },
  tripFriends() {
    return request('GET', 'trip/friends', null);
  },
  tripStart(hostPetId) {
    return request('POST', 'trip/start', { host_pet_id: hostPetId });
  },
  tripMessage(tripId, phrase) {
    return request('POST', 'trip/message', { trip_id: tripId, phrase });
  },
  tripRecall() {
    return request('POST', 'trip/recall', {});
  },
  settings(patch) {
    return request('POST', 'settings', patch);
  },
  /** Clears the token whether or not the service heard us; a request failure still rejects afterwards. */
  async logout() {
    let failure = null;
    let data = null;
    try {
      data = await request('POST', 'logout', {});
    } catch (error) {
      failure = error;
    }
    await forgetToken();
    if (failure) throw failure;
    return data;
  },
};
