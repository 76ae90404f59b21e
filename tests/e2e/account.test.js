// Binding, the account and unbinding in the real program against the fake service: the code is
// waiting before the bind window first shows, a confirmation lands in the keychain and reaches
// every window once, the settings window sends each preference as its own patch, and unbinding
// clears the keychain and leaves the bind window with a new code and the reason line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startDesktop, startProgram, windowsOf, waitFor, sleep, BUILD_DIR } from './harness.js';
import { serverCertificate, startFakeService } from './fake-service/server.js';

// The test build is configured for this origin (scripts/test.sh).
const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';
const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
const NATIVE = 'const { native } = await import("/js/native.js");';
const BIND_TITLE = '绑定桌面宠物';

const js = (value) => JSON.stringify(value);
const pageText = (program, window, id) => program.eval(window, `return document.getElementById(${js(id)}).textContent;`);
const isHidden = (program, window, id) => program.eval(window, `return document.getElementById(${js(id)}).hidden;`);
const clickIn = (program, window, selector) => program.eval(window, `document.querySelector(${js(selector)}).click(); return true;`);

async function bindWindow(desktop, pid) {
  return (await windowsOf(desktop, pid)).find((w) => w.name === BIND_TITLE);
}

async function recordEvents(program, window, names) {
  await program.eval(window, `${NATIVE} window.__seen = []; for (const n of ${js(names)}) await native.listen(n, (p) => window.__seen.push([n, p])); return true;`);
}

const seen = (program, window, name) => program.eval(window, `return window.__seen.filter(([n]) => n === ${js(name)}).map(([, p]) => p);`);

test('binding, the account and unbinding', async (t) => {
  const { port } = new URL(SERVICE_ORIGIN);
  const fake = await startFakeService({ ...serverCertificate(CA_DIR), port: Number(port), origin: SERVICE_ORIGIN });
  t.after(() => fake.close());
  const { service } = fake;
  service.configure({ nickname: '小米' });
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  t.after(() => program.stop());
  const pid = program.proc.pid;
  await recordEvents(program, 'pet', ['desktop-bound', 'desktop-session-revoked', 'desktop-settings-changed']);

  await t.test('the hidden bind window asked for its code before it first showed', async () => {
    const shown = await waitFor(async () => (await bindWindow(desktop, pid))?.mapped && Date.now(), { what: 'the bind window shown', timeout: 15000 });
    await waitFor(async () => !(await isHidden(program, 'bind', 'st-wait')), { what: 'the code on screen' });
    const creates = service.requestsTo('bind/create');
    assert.equal(creates.length, 1);
    assert.ok(creates[0].at <= shown, 'the code was asked for before the window was seen');
    const device = JSON.parse(creates[0].body).device;
    assert.deepEqual(Object.keys(device), ['installation_id', 'name', 'os', 'os_version', 'app_version']);
    // The HTML parser keeps the XML declaration as a comment; the picture is the svg element.
    // Its size follows the code's QR version, which the random code's digit runs can change.
    assert.match(await program.eval('bind', 'return document.querySelector("#qr > svg")?.getAttribute("viewBox");'), /^0 0 (\d+) \1$/);
  });

  await t.test('a confirmation stores the token, shows the done step and is announced once', async () => {
    service.setBindState('scanned');
    await waitFor(async () => !(await isHidden(program, 'bind', 'st-scanned')), { what: 'the scanned step' });
    assert.equal(await pageText(program, 'bind', 'who'), '小米');
    const { token } = service.setBindState('confirmed');
    await waitFor(async () => !(await isHidden(program, 'bind', 'st-done')), { what: 'the done step' });
    assert.equal(await pageText(program, 'bind', 'done-who'), '小米');
    assert.equal(await program.eval('pet', `${NATIVE} return await native.tokenGet();`), token);
    await sleep(500);
    assert.deepEqual(await seen(program, 'pet', 'desktop-bound'), [null]);
    await clickIn(program, 'bind', '#ok');
    await waitFor(async () => !(await bindWindow(desktop, pid))?.mapped, { what: 'the bind window hidden' });
  });

  await t.test('the settings window shows the account and sends each change as its own patch', async () => {
    await program.eval('pet', `${NATIVE} await native.openWindow('settings'); return true;`);
    await waitFor(async () => (await pageText(program, 'settings', 'acc-name')) === '小米', { what: 'the account name' });
    assert.equal(await isHidden(program, 'settings', 'notice-pane-body'), false);
    const before = service.requestsTo('settings').length;
    const changes = [
      ['[data-pills="level"] [data-v="full"]', { level: 'full' }],
      ['#cat-social', { categories: { social: false } }],
      ['#sw-quiet', { quiet: { enabled: true, start: '23:00', end: '08:00' } }],
      ['#sw-lock', { lock_hide: false }],
      ['#sw-mute', { mute_phone: false }],
      ['#sw-receive', { receive_visits: false }],
    ];
    for (const [selector, patch] of changes) {
      const count = service.requestsTo('settings').length;
      await clickIn(program, 'settings', selector);
      await waitFor(() => service.requestsTo('settings').length > count, { what: `the patch of ${selector}` });
      assert.deepEqual(JSON.parse(service.requestsTo('settings').at(-1).body), patch);
    }
    assert.equal(service.requestsTo('settings').length, before + changes.length);
    await waitFor(async () => (await seen(program, 'pet', 'desktop-settings-changed')).length === changes.length, { what: 'every change announced' });
    assert.equal(service.state().device.prefs.receive_visits, false);
  });

  await t.test('unbinding clears the keychain, tells every window and leaves a new code with the reason', async () => {
    await program.eval('settings', 'window.confirm = () => true; return true;');
    await clickIn(program, 'settings', '#unbind');
    await waitFor(async () => !(await isHidden(program, 'settings', 'acc-unbound')), { what: 'the unbound account pane' });
    assert.equal(service.requestsTo('logout').length, 1);
    assert.equal(await program.eval('pet', `${NATIVE} return await native.tokenGet();`), null);
    // A sync of the bound pet that was in flight during the logout may also come back revoked.
    const revoked = await seen(program, 'pet', 'desktop-session-revoked');
    assert.deepEqual(revoked.filter((e) => e.reason === 'logout'), [{ reason: 'logout', reason_text: '已在这台电脑上解除绑定' }]);
    assert.ok(revoked.every((e) => e.reason === 'logout' || e.reason === 'token_invalid'), JSON.stringify(revoked));
    await waitFor(() => service.requestsTo('bind/create').length === 2, { what: 'a new code' });
    await waitFor(async () => !(await isHidden(program, 'bind', 'st-wait')), { what: 'the new code on screen' });
    assert.equal(await isHidden(program, 'bind', 'reason'), false);
    assert.equal(await pageText(program, 'bind', 'reason'), '已在这台电脑上解除绑定');
    assert.equal((await bindWindow(desktop, pid))?.mapped, false, 'the new code waits in the hidden window');
  });
});
