import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeService } from '../e2e/fake-service/service.js';
import { FakeShell } from '../e2e/fake-service/fake-shell.js';
import { FakeDocument, FakeStorage } from '../e2e/fake-service/fake-page.js';

const PAGE = new URL('../../dist/settings.html', import.meta.url);
const CATEGORIES = ['chat', 'order', 'activity', 'risk', 'health', 'contest', 'social', 'other'];
// Noon UTC, so the local date is the 8th in every time zone the tests may run in.
const BOUND_AT = Date.UTC(2026, 10, 8, 12) / 1000;

let service;
let shell;
let pages = 0;
let answers;

const $ = (id) => globalThis.document.getElementById(id);
const isOn = (id) => $(id).classList.contains('on');
const chosen = (group) => globalThis.document.querySelectorAll(`[data-pills="${group}"] span`)
  .filter((s) => s.classList.contains('on')).map((s) => s.getAttribute('data-v'));
const pill = (group, value) => globalThis.document.querySelector(`[data-pills="${group}"] [data-v="${value}"]`);
const patches = () => service.requestsTo('settings').map((r) => JSON.parse(r.body));

function bindWith(device = {}) {
  shell.token = service.setToken().token;
  service.device = { ...service.device, bound_at: BOUND_AT, name: '测试电脑', ...device };
}

async function openPage({ storage = new FakeStorage() } = {}) {
  globalThis.localStorage = storage;
  globalThis.document = FakeDocument.fromFile(PAGE);
  await import(`../../dist/js/settings-window.js?page=${++pages}`);
  await shell.settle();
  return storage;
}

async function click(element) {
  element.click();
  await shell.settle();
}

beforeEach(() => {
  service = new FakeService({ origin: 'https://api.test' });
  shell = new FakeShell({ service }).install();
  answers = [];
  globalThis.confirm = (question) => {
    answers.push(question);
    return true;
  };
});

afterEach(async () => {
  await shell.settle();
  FakeShell.uninstall();
  for (const name of ['document', 'localStorage', 'confirm']) delete globalThis[name];
});

describe('local preferences', () => {
  test('the stored size marks its pill; an unknown word marks none; nothing marks medium', async () => {
    for (const [stored, marked] of [['large', ['large']], ['huge', []], [undefined, ['medium']]]) {
      await openPage({ storage: new FakeStorage(stored === undefined ? {} : { 'mv-desktop-size': stored }) });
      assert.deepEqual(chosen('size'), marked, `stored ${stored}`);
    }
  });

  test('a switch is off only for a stored "0"', async () => {
    for (const [stored, on] of [['1', true], ['true', true], [undefined, true], ['0', false]]) {
      await openPage({ storage: new FakeStorage(stored === undefined ? {} : { 'mv-desktop-roam': stored }) });
      assert.equal(isOn('sw-roam'), on, `stored ${stored}`);
    }
  });

  test('picks and flips are stored under their keys; a size pick tells the pet window', async () => {
    const storage = await openPage({ storage: new FakeStorage({ 'mv-desktop-perch': '0' }) });
    await click(pill('size', 'small'));
    assert.deepEqual(chosen('size'), ['small']);
    assert.equal(storage.map.get('mv-desktop-size'), 'small');
    assert.deepEqual(shell.emittedOf('tray'), ['size']);
    const flips = [['sw-roam', 'mv-desktop-roam', '0'], ['sw-busy', 'mv-desktop-hide-busy', '0'], ['sw-perch', 'mv-desktop-perch', '1'],
      ['sw-visitors', 'mv-desktop-visitors', '0'], ['sw-need', 'mv-desktop-need', '0']];
    for (const [id, key, value] of flips) {
      await click($(id));
      assert.equal(storage.map.get(key), value, id);
    }
  });

  test('without local storage the defaults show and a flip does not break the page', async () => {
    await openPage({ storage: new FakeStorage({}, { broken: true }) });
    assert.deepEqual(chosen('size'), ['medium']);
    assert.equal(isOn('sw-need'), true);
    await click($('sw-need'));
    assert.equal(isOn('sw-need'), false);
  });

  test('launch at login: read at load and at each showing, failure shows off, a flip is sent and its failure ignored', async () => {
    shell.autostart = true;
    await openPage();
    assert.equal(isOn('sw-autostart'), true);
    // Switched elsewhere (the bind window's check box) while this page was hidden.
    for (const later of [false, true]) {
      shell.autostart = later;
      shell.deliver('settings-window-shown', null);
      await shell.settle();
      assert.equal(isOn('sw-autostart'), later, `shown with launch at login ${later}`);
    }
    await click($('sw-autostart'));
    assert.deepEqual(shell.callsOf('autostart_set'), [{ enabled: false }], 'one click sends once after a reread');
    shell.on('autostart_get', () => { throw '读不到登录项'; });
    shell.on('autostart_set', () => { throw '写不了登录项'; });
    await openPage();
    assert.equal(isOn('sw-autostart'), false);
    await click($('sw-autostart'));
    assert.equal(isOn('sw-autostart'), true);
    assert.deepEqual(shell.callsOf('autostart_set').at(-1), { enabled: true });
  });
});

describe('account and notice panes', () => {
  test('unbound: only the bind offer shows and the service is not asked', async () => {
    await openPage();
    assert.equal($('acc-unbound').hidden, false);
    assert.equal($('acc-bound').hidden, true);
    assert.equal($('notice-pane-body').hidden, true);
    assert.equal(service.requestsTo('session').length, 0);
    await click($('bind-now'));
    assert.deepEqual(shell.callsOf('open_window'), [{ label: 'bind' }]);
  });

  test('bound: the account lines come from the session, as text', async () => {
    service.configure({ nickname: '<b>小米</b>' });
    bindWith();
    await openPage();
    assert.equal($('acc-bound').hidden, false);
    assert.equal($('acc-unbound').hidden, true);
    assert.equal($('acc-name').textContent, '<b>小米</b>');
    assert.equal($('acc-name').html, null);
    assert.equal($('acc-meta').textContent, '绑定于 2026/11/8 · 这台电脑：测试电脑');
    assert.equal($('acc-device').textContent, '测试电脑');
  });

  test('account values that are no text or finite number show as nothing, and the page still works', async () => {
    bindWith({ name: { toString: 1 }, bound_at: 1e308 });
    service.nickname = { toString: 1 };
    await openPage();
    assert.equal($('acc-bound').hidden, false);
    assert.equal($('acc-name').textContent, '');
    assert.equal($('acc-meta').textContent, '绑定于  · 这台电脑：');
    assert.equal($('notice-pane-body').hidden, false, 'the notice pane is filled in too');
  });

  test('the controls show the device preferences and each change sends its own patch', async () => {
    bindWith({
      prefs: { level: 'summary', categories: { chat: true, risk: false, order: true }, quiet: { enabled: true, start: '22:30', end: '07:00' }, lock_hide: false },
    });
    service.configure({ categories: ['chat', 'risk'] });
    await openPage();
    assert.deepEqual(chosen('level'), ['summary']);
    assert.deepEqual(CATEGORIES.filter((c) => isOn(`cat-${c}`)), ['chat']);
    assert.deepEqual(['sw-quiet', 'sw-lock', 'sw-mute', 'sw-receive'].map(isOn), [true, false, true, true]);
    assert.equal($('quiet-range').textContent, '22:30 – 07:00，宠物睡觉，提醒攒着');

    const changes = [
      [pill('level', 'full'), { level: 'full' }],
      [$('cat-chat'), { categories: { chat: false } }],
      [$('cat-risk'), { categories: { risk: true } }],
      [$('cat-order'), null],
      [$('cat-other'), null],
      [$('sw-quiet'), { quiet: { enabled: false, start: '22:30', end: '07:00' } }],
      [$('sw-lock'), { lock_hide: true }],
      [$('sw-mute'), { mute_phone: false }],
      [$('sw-receive'), { receive_visits: false }],
    ];
    for (const [control, patch] of changes) {
      const before = patches().length;
      const changed = shell.emittedOf('desktop-settings-changed').length;
      await click(control);
      if (patch === null) {
        assert.equal(patches().length, before, 'a category the service does not offer sends nothing');
        assert.equal(control.classList.contains('on'), false);
        continue;
      }
      assert.deepEqual(patches().slice(before), [patch]);
      assert.equal(shell.emittedOf('desktop-settings-changed').length, changed + 1);
    }
    assert.equal($('notice-error').textContent, '');
  });

  test('a session without quiet hours keeps the markup line and a flip sends what there is', async () => {
    for (const quiet of [undefined, null, { enabled: false }, { enabled: false, start: 23 }]) {
      bindWith({ prefs: { level: 'full', categories: {}, quiet, lock_hide: false } });
      await openPage();
      assert.equal($('quiet-range').textContent, '23:00 – 08:00，宠物睡觉，提醒攒着', JSON.stringify(quiet));
    }
    await click($('sw-quiet'));
    assert.deepEqual(patches().at(-1), { quiet: { enabled: true, start: 23 } });
  });

  test('a refused change keeps its line through a later success and the control stays flipped', async () => {
    bindWith();
    await openPage();
    service.script('settings', { code: 0, msg: '网络不太好，稍后再试' });
    await click(pill('level', 'alert'));
    assert.equal($('notice-error').textContent, '网络不太好，稍后再试');
    assert.deepEqual(chosen('level'), ['alert']);
    assert.deepEqual(shell.emittedOf('desktop-settings-changed'), []);
    await click($('sw-lock'));
    assert.equal(patches().length, 2);
    assert.equal($('notice-error').textContent, '网络不太好，稍后再试');
  });

  test('reloading on each showing never makes one flip send twice', async () => {
    bindWith();
    await openPage();
    for (let i = 0; i < 2; i++) {
      shell.deliver('settings-window-shown', null);
      await shell.settle();
    }
    assert.equal(service.requestsTo('session').length, 3);
    await click($('sw-mute'));
    assert.deepEqual(patches(), [{ mute_phone: false }]);
  });

  test('a failed session load keeps what the panes showed', async () => {
    bindWith();
    await openPage();
    service.script('session', { status: 503, body: 'busy' });
    shell.deliver('settings-window-shown', null);
    await shell.settle();
    assert.equal($('acc-device').textContent, '测试电脑');
    assert.equal($('acc-bound').hidden, false);
  });

  test('binding elsewhere fills the account pane without reopening the window', async () => {
    await openPage();
    bindWith();
    shell.deliver('desktop-bound', null);
    await shell.settle();
    assert.equal($('acc-bound').hidden, false);
    assert.equal($('acc-name').textContent, '米沃拉用户');
  });
});

describe('unbinding', () => {
  test('cancelled at the question, nothing happens', async () => {
    bindWith();
    await openPage();
    globalThis.confirm = () => false;
    await click($('unbind'));
    assert.equal(service.requestsTo('logout').length, 0);
    assert.notEqual(shell.token, null);
  });

  test('while offline the token is still cleared, every window is told and the pane shows unbound', async () => {
    bindWith();
    await openPage();
    shell.on('api_call', () => { throw '网络不太好，稍后再试'; });
    await click($('unbind'));
    assert.deepEqual(answers, ['解除后这台电脑不再收到提醒，宠物换回模板宠物；可随时重新扫码。确定解除吗？']);
    assert.equal(shell.token, null);
    assert.deepEqual(shell.emittedOf('desktop-session-revoked'), [{ reason: 'logout', reason_text: '已在这台电脑上解除绑定' }]);
    assert.equal($('acc-unbound').hidden, false);
    assert.equal($('notice-pane-body').hidden, true);
  });

  test('a keychain that keeps the token tells nobody the computer is unbound and says so', async () => {
    // A locked keychain refuses the delete and then answers reads with a refusal as well.
    const refusals = [['token_clear'], ['token_clear', 'token_get']];
    for (const refused of refusals) {
      shell = new FakeShell({ service }).install();
      bindWith();
      await openPage();
      for (const cmd of refused) shell.on(cmd, () => { throw 'KEYCHAIN_DENIED: 钥匙串已锁定'; });
      await click($('unbind'));
      assert.deepEqual(shell.emittedOf('desktop-session-revoked'), [], refused.join());
      assert.equal($('acc-bound').hidden, false, refused.join());
      assert.equal($('acc-unbound').hidden, true, refused.join());
      assert.equal($('unbind-error').textContent, '系统钥匙串没有允许删除绑定信息，这台电脑上的绑定还在。解锁钥匙串后再点一次“解除绑定”');
      assert.notEqual(shell.token, null);
    }
  });

  test('a second try once the keychain lets go clears the line and unbinds', async () => {
    bindWith();
    await openPage();
    shell.on('token_clear', () => { throw 'KEYCHAIN_DENIED'; });
    await click($('unbind'));
    delete shell.overrides.token_clear;
    await click($('unbind'));
    assert.equal(shell.token, null);
    assert.equal($('unbind-error').textContent, '');
    assert.deepEqual(shell.emittedOf('desktop-session-revoked').at(-1), { reason: 'logout', reason_text: '已在这台电脑上解除绑定' });
    assert.equal($('acc-unbound').hidden, false);
  });
});

describe('about pane and automatic updating', () => {
  const OFFER = { version: '1.1.0', notes: '修复闪退\n更快', current: '1.0.9' };
  const nextTurn = () => new Promise((resolve) => setImmediate(resolve));
  const line = () => $('update-text').textContent;
  const button = () => $('check-update');
  const visiblePane = () => globalThis.document.querySelectorAll('.pane').filter((p) => p.classList.contains('on')).map((p) => p.id);

  /** A command answer the test releases by hand, so what shows while it runs can be looked at. */
  function hold(cmd) {
    const gate = {};
    gate.promise = new Promise((resolve, reject) => Object.assign(gate, { resolve, reject }));
    shell.on(cmd, () => gate.promise);
    return gate;
  }

  test('the version line comes from system_info; a failure keeps the product name', async () => {
    await openPage();
    assert.equal($('version').textContent, 'Mivora 桌面宠物 1.0.9');
    shell.on('system_info', () => { throw '无法读取系统信息'; });
    await openPage();
    assert.equal($('version').textContent, 'Mivora 桌面宠物');
    assert.equal(line(), '启动后和每 6 小时自动检查，有新版本宠物会告诉你');
  });

  test('the switch shows the stored choice, stores each flip and tells the updater, and loading pushes nothing', async () => {
    for (const [stored, on] of [['0', false], ['1', true], [undefined, true], ['off', true]]) {
      await openPage({ storage: new FakeStorage(stored === undefined ? {} : { 'mv-desktop-auto-update': stored }) });
      assert.equal(isOn('sw-autoupdate'), on, `stored ${stored}`);
    }
    assert.deepEqual(shell.callsOf('update_auto_set'), []);
    shell.on('update_auto_set', () => { throw 'no updater'; });
    const storage = await openPage();
    await click($('sw-autoupdate'));
    assert.equal(storage.map.get('mv-desktop-auto-update'), '0');
    await click($('sw-autoupdate'));
    assert.equal(storage.map.get('mv-desktop-auto-update'), '1');
    assert.deepEqual(shell.callsOf('update_auto_set'), [{ enabled: false }, { enabled: true }]);
    assert.equal(isOn('sw-autoupdate'), true);
  });

  test('a check shows what it found', async () => {
    const cases = [
      ['nothing newer', () => null, '已是最新版本', '检查更新'],
      ['an offer with notes', () => OFFER, '有新版本 1.1.0：修复闪退\n更快', '更新并重启'],
      ['an offer without notes', () => ({ ...OFFER, notes: '' }), '有新版本 1.1.0', '更新并重启'],
      ['markup in the offer', () => ({ ...OFFER, version: '<i>2</i>', notes: '<b>x</b>' }), '有新版本 <i>2</i>：<b>x</b>', '更新并重启'],
      ['a refusal of the command', () => { throw '网络错误'; }, '暂时无法检查更新', '检查更新'],
      ['an error with a message', () => { throw new Error('只能在桌面宠物程序里运行'); }, '只能在桌面宠物程序里运行', '检查更新'],
      ['an answer that is no offer', () => ({ notes: 'x' }), '暂时无法检查更新', '检查更新'],
    ];
    for (const [name, answer, text, label] of cases) {
      await openPage();
      const gate = hold('update_check');
      button().click();
      await nextTurn();
      assert.equal(line(), '正在检查…', name);
      try {
        gate.resolve(answer());
      } catch (failure) {
        gate.reject(failure);
      }
      await shell.settle();
      assert.equal(line(), text, name);
      assert.equal($('update-text').html, null, name);
      assert.equal(button().textContent, label, name);
    }
  });

  test('with an offer the button installs: the download line, a failure, and a second try', async () => {
    shell.on('update_check', () => OFFER);
    await openPage();
    await click(button());
    const first = hold('update_install');
    button().click();
    await nextTurn();
    assert.equal(button().disabled, true);
    assert.equal(line(), '正在下载 1.1.0，完成后自动重启…');
    first.reject('签名不对');
    await shell.settle();
    assert.equal(line(), '更新失败，请稍后再试');
    assert.equal(button().disabled, false);
    assert.equal(button().textContent, '更新并重启');
    shell.on('update_install', () => { throw new Error('只能在桌面宠物程序里运行'); });
    await click(button());
    assert.equal(line(), '只能在桌面宠物程序里运行');
    assert.equal(shell.callsOf('update_check').length, 1, 'an offer once known is never checked again');
    assert.equal(shell.callsOf('update_install').length, 2);
  });

  test('an offer withdrawn before the install shows the answer and leaves the button out of use', async () => {
    shell.on('update_check', () => OFFER);
    shell.on('update_install', () => '已是最新版本');
    await openPage();
    await click(button());
    await click(button());
    assert.equal(line(), '已是最新版本');
    assert.equal(button().disabled, true);
    assert.equal(button().textContent, '更新并重启');
  });

  test('"update-available" makes the button install; during an install it replaces the download line', async () => {
    await openPage();
    shell.deliver('update-available', { ...OFFER, version: '1.2.0' });
    await shell.settle();
    assert.equal(line(), '有新版本 1.2.0');
    assert.equal(button().textContent, '更新并重启');
    const install = hold('update_install');
    button().click();
    await nextTurn();
    shell.deliver('update-available', { ...OFFER, version: '1.3.0' });
    assert.equal(line(), '有新版本 1.3.0');
    assert.equal(button().disabled, true);
    shell.deliver('update-available', 'not an offer');
    assert.equal(line(), '有新版本 1.3.0');
    install.resolve('已是最新版本');
    await shell.settle();
    assert.equal(shell.callsOf('update_check').length, 0);
  });

  test('the tray\'s "检查更新" opens the pane and checks, or installs at once a known offer', async () => {
    shell.on('update_check', () => null);
    await openPage();
    shell.deliver('check-update', null);
    await shell.settle();
    assert.deepEqual(visiblePane(), ['p-about']);
    assert.equal(globalThis.document.querySelector('[data-pane="p-about"]').classList.contains('on'), true);
    assert.equal(line(), '已是最新版本');
    shell.deliver('update-available', OFFER);
    await click(globalThis.document.querySelector('[data-pane="p-pet"]'));
    const install = hold('update_install');
    shell.deliver('check-update', null);
    await nextTurn();
    assert.deepEqual(visiblePane(), ['p-about']);
    assert.equal(line(), '正在下载 1.1.0，完成后自动重启…');
    assert.equal(shell.callsOf('update_check').length, 1);
    install.resolve('已是最新版本');
    await shell.settle();
  });
});

test('a side entry shows its pane alone', async () => {
  await openPage();
  const link = globalThis.document.querySelector('[data-pane="p-acc"]');
  await click(link);
  const on = globalThis.document.querySelectorAll('.on').filter((e) => e.hasAttribute('data-pane') || e.classList.contains('pane'));
  assert.deepEqual(on.map((e) => e.getAttribute('data-pane') ?? e.id), ['p-acc', 'p-acc']);
});
