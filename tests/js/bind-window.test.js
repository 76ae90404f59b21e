import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { FakeService, newToken } from '../e2e/fake-service/service.js';
import { FakeShell } from '../e2e/fake-service/fake-shell.js';
import { FakeDocument } from '../e2e/fake-service/fake-page.js';
import { SITE_ORIGIN } from '../../dist/js/api.js';

const ORIGIN = 'https://api.test';
const PAGE = new URL('../../dist/bind.html', import.meta.url);
const KEYCHAIN_TEXT = '系统钥匙串没有允许保存绑定信息。点“重试”再扫一次，系统弹窗时点“始终允许”';
const STATES = ['wait', 'scanned', 'done', 'expired', 'error'];

let service;
let shell;
let pages = 0;

const $ = (id) => globalThis.document.getElementById(id);
const visible = () => STATES.filter((s) => !$(`st-${s}`).hidden);
const creates = () => service.requestsTo('bind/create').length;
const polls = () => service.requestsTo('bind/poll');

/** Loads the page as the program does at start: hidden, with or without a stored token. */
async function openPage({ token = null, configure = {} } = {}) {
  service.configure(configure);
  shell.token = token;
  globalThis.document = FakeDocument.fromFile(PAGE);
  await import(`../../dist/js/bind-window.js?page=${++pages}`);
  await shell.settle();
}

async function wait(ms) {
  mock.timers.tick(ms);
  await shell.settle();
}

function startClock() {
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_800_000_000_000 });
}

beforeEach(() => {
  startClock();
  service = new FakeService({ origin: ORIGIN });
  shell = new FakeShell({ service }).install();
});

afterEach(async () => {
  await shell.settle();
  mock.timers.reset();
  FakeShell.uninstall();
  delete globalThis.document;
});

describe('a new code', () => {
  test('is asked for while the window is still hidden and shown with its countdown', async () => {
    await openPage();
    assert.equal(creates(), 1);
    assert.deepEqual(shell.callsOf('qr_svg'), [{ text: `${ORIGIN}/d/pet?b=${service.latestTicket().code}` }]);
    assert.equal($('qr').innerHTML, $('qr2').innerHTML);
    assert.match($('qr').innerHTML, /^<svg /);
    assert.deepEqual(visible(), ['wait']);
    assert.equal($('left').textContent, '2:00 后失效');
    assert.equal($('reason').hidden, true);
    await wait(2000);
    assert.equal(polls().length, 1);
    assert.equal(polls()[0].path, `/api/desktopPet/bind/poll?poll_token=${service.latestTicket().pollToken}`);
    assert.equal($('left').textContent, '1:58 后失效');
  });

  test('with a stored token the page shows the done step and asks for nothing', async () => {
    await openPage({ token: newToken() });
    assert.deepEqual(visible(), ['done']);
    assert.equal(creates(), 0);
    assert.deepEqual(shell.emittedOf('desktop-bound'), []);
  });

  test('polls every poll_interval seconds, never faster than every 2 seconds', async () => {
    for (const [interval, period] of [[0, 2000], [1, 2000], [5, 5000]]) {
      startClock(); // drops the previous page's timers
      service.reset();
      await openPage({ configure: { bindPollInterval: interval } });
      await wait(period - 1);
      assert.equal(polls().length, 0, `interval ${interval}`);
      await wait(1);
      assert.equal(polls().length, 1, `interval ${interval}`);
      await wait(period);
      assert.equal(polls().length, 2, `interval ${interval}`);
    }
  });

  test('a failed request shows the error section with the service text, a failed picture with none', async () => {
    service.script('bind/create', { code: 0, msg: '网络不太好，稍后再试' });
    await openPage();
    assert.deepEqual(visible(), ['error']);
    assert.equal($('err-text').textContent, '网络不太好，稍后再试');
    shell.on('qr_svg', () => { throw '只能生成桌面绑定二维码'; });
    $('retry').click();
    await shell.settle();
    assert.deepEqual(visible(), ['error']);
    assert.equal($('err-text').textContent, '');
    assert.equal(creates(), 2);
  });

  test('a success without a ticket object shows the error section with an empty line', async () => {
    for (const data of [null, 'ticket', 7, true]) {
      service.reset();
      service.script('bind/create', { body: JSON.stringify({ code: 1, msg: '', data }) });
      await openPage();
      assert.deepEqual(visible(), ['error'], JSON.stringify(data));
      assert.equal($('err-text').textContent, '', JSON.stringify(data));
      assert.deepEqual(shell.callsOf('qr_svg'), []);
    }
  });
  test('a ticket life or a nickname that is no text or finite number never shows "NaN" or fails', async () => {
    for (const life of [{ toString: 1 }, 1e308, 'soon']) {
      service.reset();
      const ticket = { qr_content: `${ORIGIN}/d/pet?b=x`, poll_token: 'p', expires_in: life, poll_interval: 2 };
      service.script('bind/create', { data: ticket });
      await openPage();
      assert.deepEqual(visible(), ['wait'], JSON.stringify(life));
      assert.equal($('left').textContent, '0:00 后失效', JSON.stringify(life));
      await wait(2000);
      assert.deepEqual(visible(), ['expired'], `${JSON.stringify(life)}: over at once, a fresh code a click away`);
    }
    service.reset();
    await openPage();
    service.script('bind/poll', { data: { status: 'scanned', user: { nickname: { toString: 1 } } } });
    await wait(2000);
    assert.deepEqual(visible(), ['scanned']);
    assert.equal($('who').textContent, '');
  });
});

describe('poll replies', () => {
  const endings = [
    ['expired', {}, 'expired', '二维码已失效'],
    ['cancelled', {}, 'expired', '已在手机上取消'],
    ['failed', { message: '这个账号已绑定 5 台电脑' }, 'error', '这个账号已绑定 5 台电脑'],
    ['failed', {}, 'error', '绑定失败，请重试'],
  ];
  for (const [status, extra, section, text] of endings) {
    test(`"${status}" ${extra.message ? 'with a message ' : ''}ends polling on the ${section} section`, async () => {
      await openPage();
      service.script('bind/poll', { data: { status, ...extra } });
      await wait(2000);
      assert.deepEqual(visible(), [section]);
      assert.equal($(section === 'error' ? 'err-text' : 'exp-title').textContent, text);
      await wait(10_000);
      assert.equal(polls().length, 1);
    });
  }

  test('"scanned" shows who scanned as text and polling goes on, as after a failed request', async () => {
    await openPage({ configure: { nickname: '<img src=x onerror=alert(1)>小米' } });
    service.script('bind/poll', { status: 502, body: '<html>' });
    await wait(2000);
    assert.deepEqual(visible(), ['wait']);
    service.setBindState('scanned');
    await wait(2000);
    assert.deepEqual(visible(), ['scanned']);
    assert.equal($('who').textContent, '<img src=x onerror=alert(1)>小米');
    assert.equal($('who').html, null);
    await wait(2000);
    assert.equal(polls().length, 3);
  });

  test('"confirmed" stores the token, shows the done step and tells the other windows once', async () => {
    await openPage();
    service.setBindState('confirmed', { nickname: '小米' });
    const token = service.state().token;
    await wait(2000);
    assert.equal(shell.token, token);
    assert.deepEqual(visible(), ['done']);
    assert.equal($('done-who').textContent, '小米');
    assert.equal($('autostart').checked, true);
    assert.deepEqual(shell.emittedOf('desktop-bound'), [null]);
    await wait(10_000);
    assert.equal(polls().length, 1);
  });

  test('"confirmed" without a token keeps polling', async () => {
    await openPage();
    service.script('bind/poll', { data: { status: 'confirmed' } });
    await wait(2000);
    await wait(2000);
    assert.equal(polls().length, 2);
    assert.deepEqual(visible(), ['wait']);
  });

  test('a token the keychain refuses leaves the computer unbound with the keychain line', async () => {
    await openPage();
    shell.on('token_set', () => { throw 'KEYCHAIN_DENIED'; });
    service.setBindState('confirmed');
    await wait(2000);
    assert.deepEqual(visible(), ['error']);
    assert.equal($('err-text').textContent, KEYCHAIN_TEXT);
    assert.equal(shell.token, null);
    assert.deepEqual(shell.emittedOf('desktop-bound'), []);
  });
});

describe('expiry and showing again', () => {
  test('a code that runs out here is judged before any request, even after a cancelled one', async () => {
    await openPage({ configure: { bindExpiresIn: 4 } });
    service.setBindState('cancelled');
    await wait(2000);
    assert.equal($('exp-title').textContent, '已在手机上取消');
    $('refresh2').click();
    await shell.settle();
    assert.deepEqual(visible(), ['wait']);
    assert.equal(creates(), 2);
    await wait(4000);
    assert.equal(polls().length, 2);
    await wait(2000);
    assert.equal(polls().length, 2);
    assert.deepEqual(visible(), ['expired']);
    assert.equal($('exp-title').textContent, '二维码已失效');
  });

  test('showing the window keeps a valid code, replaces a dead one, and makes none while bound', async () => {
    await openPage({ configure: { bindExpiresIn: 10 } });
    await wait(2000);
    shell.deliver('bind-window-shown', null);
    await shell.settle();
    assert.equal(creates(), 1);
    assert.equal($('left').textContent, '0:08 后失效');
    await wait(10_000);
    assert.deepEqual(visible(), ['expired']);
    shell.deliver('bind-window-shown', null);
    await shell.settle();
    assert.equal(creates(), 2);
    assert.deepEqual(visible(), ['wait']);
    shell.token = newToken();
    await wait(11_000);
    shell.deliver('bind-window-shown', null);
    await shell.settle();
    assert.equal(creates(), 2);
  });

  test('a code cancelled on the phone is replaced when the window is shown again', async () => {
    await openPage();
    service.setBindState('cancelled');
    await wait(2000);
    shell.deliver('bind-window-shown', null);
    await shell.settle();
    assert.equal(creates(), 2);
  });
});

describe('revocation and overlapping requests', () => {
  test('a revocation makes a new code with its line, even from the done step', async () => {
    await openPage({ token: newToken() });
    shell.token = null;
    shell.deliver('desktop-session-revoked', { reason: 'logout', reason_text: '已在这台电脑上解除绑定' });
    await shell.settle();
    assert.deepEqual(visible(), ['wait']);
    assert.equal($('reason').hidden, false);
    assert.equal($('reason').textContent, '已在这台电脑上解除绑定');
    $('refresh').click();
    await shell.settle();
    assert.equal($('reason').hidden, true);
  });

  test('binding again after a revocation drops the revocation line', async () => {
    await openPage({ token: newToken() });
    shell.token = null;
    shell.deliver('desktop-session-revoked', { reason: 'logout', reason_text: '已在这台电脑上解除绑定' });
    await shell.settle();
    service.setBindState('confirmed', { nickname: '小米' });
    await wait(2000);
    assert.deepEqual(visible(), ['done']);
    assert.equal($('reason').hidden, true);
  });

  test('showing the window while the first code is on its way asks for no second one', async () => {
    service.script('bind/create', { delayMs: 30 });
    shell.token = null;
    globalThis.document = FakeDocument.fromFile(PAGE);
    await import(`../../dist/js/bind-window.js?page=${++pages}`);
    await new Promise((resolve) => setImmediate(resolve));
    shell.deliver('bind-window-shown', null);
    await shell.settle();
    assert.equal(creates(), 1);
    await wait(2000);
    assert.equal(polls().length, 1);
  });

  test('a second revocation while a code is on its way joins it and keeps the newer line', async () => {
    await openPage({ token: newToken() });
    shell.token = null;
    service.script('bind/create', { delayMs: 30 });
    shell.deliver('desktop-session-revoked', { reason: 'token_invalid', reason_text: '登录已失效' });
    shell.deliver('desktop-session-revoked', { reason: 'logout', reason_text: '已在这台电脑上解除绑定' });
    await shell.settle();
    assert.equal(creates(), 1);
    assert.equal($('reason').textContent, '已在这台电脑上解除绑定');
    await wait(2000);
    assert.equal(polls().length, 1);
  });

  test('a late reply for an old code neither binds nor starts a second chain', async () => {
    await openPage();
    service.setBindState('confirmed');
    service.script('bind/poll', { delayMs: 40 });
    mock.timers.tick(2000); // the old code's confirmation is now on its way
    $('refresh').click(); // and a new code is asked for meanwhile
    await shell.settle();
    assert.equal(creates(), 2);
    assert.equal(shell.token, null);
    assert.deepEqual(visible(), ['wait']);
    const before = polls().length;
    await wait(2000);
    assert.equal(polls().length, before + 1);
    assert.equal(polls().at(-1).path.endsWith(service.latestTicket().pollToken), true);
  });
});

describe('a new code while a confirmed token is being stored', () => {
  const realSetTimeout = globalThis.setTimeout;
  const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

  /** Confirms the code and holds the keychain write for a moment, as a slow keychain does. */
  async function confirmSlowly() {
    await openPage();
    shell.on('token_set', ({ token }, sh) => new Promise((resolve) => {
      realSetTimeout(() => { sh.token = token; resolve(null); }, 30);
    }));
    service.setBindState('confirmed', { nickname: '小米' });
    mock.timers.tick(2000);
    while (shell.callsOf('token_set').length === 0) await nextTurn();
  }

  const interruptions = [
    ['the refresh link', () => $('refresh').click(), ''],
    ['a revocation', () => shell.deliver('desktop-session-revoked', { reason: 'token_invalid', reason_text: '登录已失效' }), '登录已失效'],
  ];
  for (const [what, interrupt, reason] of interruptions) {
    test(`${what} leaves the new code on screen with one live poll chain`, async () => {
      await confirmSlowly();
      interrupt();
      await shell.settle();
      assert.equal(creates(), 2);
      assert.deepEqual(visible(), ['wait']);
      assert.equal($('reason').textContent, reason);
      assert.deepEqual(shell.emittedOf('desktop-bound'), []);
      const before = polls().length;
      await wait(2000);
      await wait(2000);
      assert.equal(polls().length, before + 2);
      assert.ok(polls().slice(before).every((r) => r.path.endsWith(service.latestTicket().pollToken)));
      assert.deepEqual(visible(), ['wait']);
    });
  }

  test('left alone, the write ends on the done step and no poll follows', async () => {
    await confirmSlowly();
    await shell.settle();
    assert.deepEqual(visible(), ['done']);
    assert.deepEqual(shell.emittedOf('desktop-bound'), [null]);
    const before = polls().length;
    await wait(20_000);
    assert.equal(polls().length, before);
  });
});

describe('done step buttons', () => {
  async function boundPage() {
    await openPage();
    service.setBindState('confirmed');
    await wait(2000);
  }

  test('"好的" with the box unticked turns launch at login off, then closes', async () => {
    await boundPage();
    $('autostart').checked = false;
    $('ok').click();
    await shell.settle();
    const tail = shell.calls.slice(-2);
    assert.deepEqual(tail, [['autostart_set', { enabled: false }], ['close_window', { label: 'bind' }]]);
  });

  test('a failing launch-at-login switch still closes the window', async () => {
    await boundPage();
    shell.on('autostart_set', () => { throw '无法写入登录项'; });
    $('ok').click();
    await shell.settle();
    assert.deepEqual(shell.callsOf('close_window'), [{ label: 'bind' }]);
  });

  test('"提醒设置" opens the settings and closes this window; "下载" opens the site', async () => {
    await boundPage();
    $('prefs').click();
    await shell.settle();
    assert.deepEqual(shell.calls.slice(-2), [['open_window', { label: 'settings' }], ['close_window', { label: 'bind' }]]);
    $('download').click();
    await shell.settle();
    assert.deepEqual(shell.callsOf('open_url'), [{ url: `${SITE_ORIGIN}/download` }]);
  });
});
