import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeService, newToken } from '../e2e/fake-service/service.js';
import { FakeShell, FAKE_INSTALLATION_ID } from '../e2e/fake-service/fake-shell.js';
import { api, ApiError, hasToken, SESSION_REVOKED_EVENT } from '../../dist/js/api.js';
import * as apiModule from '../../dist/js/api.js';

let service;
let shell;

function bind() {
  shell.token = service.setToken().token;
}

function lastRequest() {
  return service.requests[service.requests.length - 1];
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a rejection');
}

beforeEach(() => {
  service = new FakeService({ origin: 'https://api.test' });
  shell = new FakeShell({ service }).install();
});

afterEach(async () => {
  await shell.settle();
  FakeShell.uninstall();
});

describe('requests on the wire', () => {
  const cases = [
    ['bindPoll', ['a b/c+d'], 'GET', '/api/desktopPet/bind/poll?poll_token=a%20b%2Fc%2Bd', null],
    ['session', [], 'GET', '/api/desktopPet/session', null],
    ['pet', [], 'GET', '/api/desktopPet/pet', null],
    ['ack', [['n1', 'n2'], 'read'], 'POST', '/api/desktopPet/notice/ack', '{"ids":["n1","n2"],"action":"read"}'],
    ['openOnPhone', ['u42'], 'POST', '/api/desktopPet/notice/openOnPhone', '{"id":"u42"}'],
    ['visitorAct', [7, 'flower'], 'POST', '/api/desktopPet/visitorAct', '{"visitor_pet_id":7,"kind":"flower"}'],
    ['chatRecent', ['c&1 2'], 'GET', '/api/desktopPet/chat/recent?id=c%261%202', null],
    ['proactive', ['want_walk'], 'POST', '/api/desktopPet/proactive', '{"proactive_kind":"want_walk"}'],
    ['tripFriends', [], 'GET', '/api/desktopPet/trip/friends', null],
    ['tripStart', [42], 'POST', '/api/desktopPet/trip/start', '{"host_pet_id":42}'],
    ['tripMessage', ['t1', 2], 'POST', '/api/desktopPet/trip/message', '{"trip_id":"t1","phrase":2}'],
    ['tripRecall', [], 'POST', '/api/desktopPet/trip/recall', '{}'],
    ['settings', [{ quiet: { enabled: true, start: '22:30', end: '07:00' } }], 'POST', '/api/desktopPet/settings',
      '{"quiet":{"enabled":true,"start":"22:30","end":"07:00"}}'],
    ['logout', [], 'POST', '/api/desktopPet/logout', '{}'],
  ];
  for (const [method, args, httpMethod, path, body] of cases) {
    test(`${method} sends ${httpMethod} ${path}`, async () => {
      bind();
      // Only what goes out counts here; the fake may refuse an outing that is not running.
      await api[method](...args).catch(() => {});
      const sent = lastRequest();
      assert.deepEqual([sent.method, sent.path, sent.body], [httpMethod, path, body]);
    });
  }

  test('bindCreate sends the device record with its members in order', async () => {
    await api.bindCreate();
    assert.equal(lastRequest().body,
      `{"device":{"installation_id":"${FAKE_INSTALLATION_ID}","name":"测试电脑","os":"linux","os_version":"12","app_version":"1.0.9"}}`);
  });

  test('bindCreate cuts the host name to 20 UTF-16 units without splitting a surrogate pair', async () => {
    const cases = [
      ['abcdefghijklmnopqrstuvwxyz', 'abcdefghijklmnopqrst'],
      [`${'a'.repeat(19)}🐶tail`, 'a'.repeat(19)],
      [`${'a'.repeat(18)}🐶tail`, `${'a'.repeat(18)}🐶`],
    ];
    for (const [hostName, expected] of cases) {
      shell.on('system_info', () => ({ os: 'linux', os_version: '12', app_version: '1.0.9', host_name: hostName }));
      await api.bindCreate();
      assert.equal(JSON.parse(lastRequest().body).device.name, expected);
    }
  });

  test('bindCreate stops with the plain native text when system_info or installation_id fails', async () => {
    shell.on('system_info', () => { throw '读不到系统信息'; });
    assert.equal(await rejection(api.bindCreate()), '读不到系统信息');
    shell.on('system_info', () => ({ host_name: 'x' }));
    shell.on('installation_id', () => { throw '无法保存安装标识'; });
    assert.equal(await rejection(api.bindCreate()), '无法保存安装标识');
    assert.equal(service.requests.length, 0);
  });

  test('act clamps the touch count and makes a fresh action id each time', async () => {
    bind();
    for (const [given, sent] of [[40, 25], [0, 1], [-3, 1], [3, 3], [undefined, 1]]) {
      await api.act('pet', given);
      assert.equal(JSON.parse(lastRequest().body).touch_count, sent, `count ${given}`);
    }
    const before = Date.now();
    await api.act('feed');
    await api.act('feed');
    const [first, second] = service.requestsTo('act').slice(-2).map((r) => JSON.parse(r.body));
    assert.deepEqual(Object.keys(first), ['action', 'client_action_id', 'touch_count']);
    assert.match(first.client_action_id, /^desk-[0-9a-z]+-[0-9a-z]{1,8}$/);
    assert.notEqual(first.client_action_id, second.client_action_id);
    const stamp = parseInt(first.client_action_id.split('-')[1], 36);
    assert.ok(stamp >= before && stamp <= Date.now());
  });

  test('chatReply sends a message id of the time in base 36 and random characters', async () => {
    bind();
    const before = Date.now().toString(36);
    await api.chatReply('n9', '好的');
    const body = JSON.parse(lastRequest().body);
    assert.deepEqual(Object.keys(body), ['id', 'text', 'client_msg_id']);
    assert.match(body.client_msg_id, /^[0-9a-z]+$/);
    assert.ok(body.client_msg_id.length > before.length && body.client_msg_id.length <= before.length + 8);
  });
});

describe('sync', () => {
  test('sends the query form-encoded in order, with at most 40 open ids', async () => {
    bind();
    const open = Array.from({ length: 45 }, (_, i) => `n${i}`);
    await api.sync('a b', 5, 'x,y', open, 9, true);
    const expectedOpen = open.slice(0, 40).join('%2C');
    assert.equal(lastRequest().path,
      `/api/desktopPet/sync?v=a+b&cursor=5&acursor=x%2Cy&open=${expectedOpen}&vcursor=9&present=1&av=1.0.9`);
    await api.sync('', 0, 0, []);
    assert.equal(lastRequest().path, '/api/desktopPet/sync?v=&cursor=0&acursor=0&open=&vcursor=0&present=0&av=1.0.9');
  });

  test('asks for the app version until it has one, then reuses it', async () => {
    const fresh = await import('../../dist/js/api.js?app-version');
    bind();
    shell.on('system_info', () => { throw '读不到系统信息'; });
    await fresh.api.sync('', 0, 0, []);
    assert.match(lastRequest().path, /&av=$/);
    shell.on('system_info', () => ({ app_version: '2.0.1' }));
    await fresh.api.sync('', 0, 0, []);
    await fresh.api.sync('', 0, 0, []);
    assert.match(lastRequest().path, /&av=2\.0\.1$/);
    assert.equal(shell.callsOf('system_info').length, 2);
  });

  test('stores a rotated token of 64 characters before resolving and ignores other lengths', async () => {
    bind();
    const rotated = newToken();
    service.rotate({ token: rotated });
    const reply = await api.sync('', 0, 0, []);
    assert.equal(reply.rotate_token, rotated);
    assert.equal(shell.token, rotated);
    await api.session(); // the service now accepts only the new token
    for (const odd of [rotated.slice(1), `${rotated}0`, 64]) {
      service.script('sync', { data: { changed: false, v: 'v1', rotate_token: odd } });
      await api.sync('v1', 0, 0, []);
      assert.equal(shell.token, rotated);
    }
  });

  test('a rotated token that cannot be stored fails the sync with the native text', async () => {
    bind();
    service.rotate();
    shell.on('token_set', () => { throw 'KEYCHAIN_DENIED'; });
    assert.equal(await rejection(api.sync('', 0, 0, [])), 'KEYCHAIN_DENIED');
  });
});

describe('replies', () => {
  const cases = [
    ['code 1 with null data resolves null', { data: null }, null],
    ['code 1 without data resolves null', { body: '{"code":1}' }, null],
    ['code 0 with a message', { code: 0, msg: '宠物在睡觉' }, ['宠物在睡觉', 0, {}]],
    ['code 0 without a message', { code: 0, msg: '' }, ['桌面宠物服务繁忙', 0, {}]],
    ['another code keeps its data', { code: 4003, msg: '', data: { left: 2 } }, ['桌面宠物服务繁忙', 4003, { left: 2 }]],
    ['502 with an HTML body', { status: 502, body: '<html>bad gateway</html>' }, ['网络不太好，稍后再试', 502, {}]],
    ['404 with a valid envelope', { status: 404, code: 1, data: {} }, ['网络不太好，稍后再试', 404, {}]],
    ['200 with text that is not JSON', { body: 'oops{' }, ['服务器返回格式不对，稍后再试', 200, {}]],
    ['200 with a JSON array', { body: '[1,2]' }, ['服务器返回格式不对，稍后再试', 200, {}]],
    ['200 with a JSON number', { body: '42' }, ['服务器返回格式不对，稍后再试', 200, {}]],
    ['200 with JSON null', { body: 'null' }, ['服务器返回格式不对，稍后再试', 200, {}]],
    ['200 with a JSON string', { body: '"ok"' }, ['服务器返回格式不对，稍后再试', 200, {}]],
    ['201 with an envelope without a code', { status: 201, body: '{"msg":"x"}' }, ['服务器返回格式不对，稍后再试', 201, {}]],
  ];
  for (const [name, reply, expected] of cases) {
    test(name, async () => {
      bind();
      service.script('session', reply);
      if (!Array.isArray(expected)) {
        assert.equal(await api.session(), expected);
        return;
      }
      const error = await rejection(api.session());
      assert.ok(error instanceof ApiError && error instanceof Error);
      assert.deepEqual([error.message, error.code, error.data], expected);
    });
  }

  test('a native rejection becomes an ApiError with code 0', async () => {
    for (const [thrown, message] of [['接口地址不对', '接口地址不对'], [new Error('boom'), '网络不太好，稍后再试'], [undefined, '网络不太好，稍后再试']]) {
      shell.on('api_call', () => { throw thrown; });
      const error = await rejection(api.pet());
      assert.deepEqual([error.name, error.message, error.code, error.data], ['ApiError', message, 0, {}]);
    }
  });

  test('a result that is no status-and-body record is no usable reply', async () => {
    for (const result of [null, 'text', { status: 200 }, { status: '200', body: '{}' }]) {
      shell.on('api_call', () => result);
      const error = await rejection(api.pet());
      assert.deepEqual([error.message, error.code], ['网络不太好，稍后再试', 0]);
    }
  });
});

describe('revocation', () => {
  test('code -1 clears the token first, then tells every window and fails', async () => {
    bind();
    service.script('pet', { code: -1, msg: '' });
    const tokenWhenEmitted = [];
    const emit = shell.emit.bind(shell);
    shell.emit = (event, payload) => {
      tokenWhenEmitted.push(shell.token);
      return emit(event, payload);
    };
    const error = await rejection(api.pet());
    assert.deepEqual([error.message, error.code, error.data], ['桌面宠物登录已失效，请重新扫码', -1, {}]);
    assert.equal(shell.token, null);
    assert.deepEqual(tokenWhenEmitted, [null]);
    assert.deepEqual(shell.emittedOf(SESSION_REVOKED_EVENT), [{ reason: '', reason_text: '' }]);
    assert.equal(await hasToken(), false);
  });

  test('the revoked event carries the service reason and the call its message', async () => {
    bind();
    service.revoke();
    const error = await rejection(api.session());
    assert.deepEqual([error.message, error.code], ['桌面宠物登录已失效，请重新扫码', -1]);
    assert.deepEqual(shell.emittedOf(SESSION_REVOKED_EVENT), [{ reason: 'token_invalid', reason_text: '登录已失效，请重新扫码绑定' }]);
    service.script('session', { code: -1, msg: '已在手机上解除', data: { reason: 'unbound' } });
    const second = await rejection(api.session());
    assert.deepEqual([second.message, second.data], ['已在手机上解除', { reason: 'unbound' }]);
    assert.deepEqual(shell.emittedOf(SESSION_REVOKED_EVENT)[1], { reason: 'unbound', reason_text: '' });
  });

  test('when the token cannot be cleared the call fails with that text and nobody is told', async () => {
    bind();
    service.revoke();
    shell.on('token_clear', () => { throw 'KEYCHAIN_DENIED'; });
    assert.equal(await rejection(api.session()), 'KEYCHAIN_DENIED');
    assert.deepEqual(shell.emittedOf(SESSION_REVOKED_EVENT), []);
  });
});

describe('token functions', () => {
  test('hasToken is true only for 64 characters and records a denied keychain', async () => {
    const cases = [
      [() => 'f'.repeat(64), true, false],
      [() => 'f'.repeat(32), false, false],
      [() => null, false, false],
      [() => { throw 'KEYCHAIN_DENIED'; }, false, true],
      [() => { throw new Error('read: KEYCHAIN_DENIED by user'); }, false, true],
      [() => { throw '钥匙串出错'; }, false, false],
      [() => 'a'.repeat(64), true, false],
    ];
    for (const [read, bound, denied] of cases) {
      shell.on('token_get', read);
      assert.equal(await hasToken(), bound);
      assert.equal(apiModule.keychainDenied, denied);
    }
  });

  test('saveToken and forgetToken reject with the native text', async () => {
    assert.equal(await rejection(apiModule.saveToken('short')), '令牌格式不对');
    shell.on('token_clear', () => { throw '钥匙串出错'; });
    assert.equal(await rejection(apiModule.forgetToken()), '钥匙串出错');
  });
});

describe('logout', () => {
  test('clears the token even when the request fails, then fails with the request error', async () => {
    bind();
    shell.on('api_call', () => { throw '网络不太好，稍后再试'; });
    const error = await rejection(api.logout());
    assert.deepEqual([error.message, error.code], ['网络不太好，稍后再试', 0]);
    assert.equal(shell.token, null);
  });

  test('a failure to clear the token takes the place of the request error', async () => {
    bind();
    service.script('logout', { status: 500, body: 'down' });
    shell.on('token_clear', () => { throw '钥匙串出错'; });
    assert.equal(await rejection(api.logout()), '钥匙串出错');
  });

  test('a successful logout ends the session on both sides', async () => {
    bind();
    await api.logout();
    assert.equal(shell.token, null);
    assert.equal(service.state().token, null);
  });
});
