// The update offer in the real program's pet window, bound against the fake service: the sign,
// the tray's badge item, the card with its notes, snoozing until tonight and skipping a version
// (offers come as the auto-update thread sends them, as the event "update-available"); then a
// service minimum above the running version, with a local update server offering a newer one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:https';
import path from 'node:path';
import { existsSync } from 'node:fs';
import { startDesktop, startProgram, waitFor, sleep, BUILD_DIR, ROOT } from './harness.js';
import { serverCertificate, startFakeService } from './fake-service/server.js';
import { findTray, menuText, clickItem, itemProperty } from './tray-dbus.js';
import { storeToken } from './keyring.js';

const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';
const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
const NATIVE = 'const { native } = await import("/js/native.js");';
const js = (value) => JSON.stringify(value);
const OFFER = { version: '1.0.10', notes: '1. 修复闪退；2、新增串门\n- <b>更快</b>', current: '1.0.9' };


const bubble = (program) => program.eval('pet', `const b = document.getElementById('bubble');
  return b.hidden ? null : { cls: b.className, text: b.textContent };`);
const card = (program) => program.eval('pet', `const c = document.getElementById('card');
  return c.hidden ? null : { cls: c.className, text: c.textContent,
    notes: [...c.querySelectorAll('.up-notes li')].map((li) => li.textContent),
    ups: [...c.querySelectorAll('[data-up]')].map((b) => b.dataset.up) };`);
const click = (program, selector) => program.eval('pet', `document.querySelector(${js(selector)}).click(); return true;`);
const offer = (program, info) => program.eval('pet', `${NATIVE} await native.emit('update-available', ${js(info)}); return true;`);
const stored = (program, key) => program.eval('pet', `return localStorage.getItem(${js(key)});`);

// Offers the version in `manifest`; the package it names fails verification, which is all this
// program copy (run from a build folder) gets to.
async function startUpdateServer(manifest) {
  const requests = [];
  const server = createServer(serverCertificate(CA_DIR), (req, res) => {
    requests.push(req.url);
    const body = req.url === '/latest.json' ? JSON.stringify(manifest(server.address().port)) : 'not a package';
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, 'localhost', resolve));
  return { requests, endpoint: `https://localhost:${server.address().port}/latest.json`, close: () => server.close() };
}

async function shot(desktop, name) {
  // A moment for the compositor to show what the page just drew.
  await sleep(600);
  const file = path.join(ROOT, 'build-test', name);
  if (existsSync(path.dirname(file))) await desktop.screenshot(file);
}

test('the update offer in the pet window', { timeout: 180_000 }, async (t) => {
  const { port } = new URL(SERVICE_ORIGIN);
  const fake = await startFakeService({ ...serverCertificate(CA_DIR), port: Number(port), origin: SERVICE_ORIGIN });
  t.after(() => fake.close());
  const { service } = fake;
  const { token } = service.setToken();
  const updates = await startUpdateServer((port) => ({
    version: '1.0.10',
    notes: '修复闪退',
    platforms: { 'linux-x86_64': { url: `https://localhost:${port}/pkg.tar.gz`, signature: Buffer.from('x').toString('base64'), size: 13 } },
  }));
  t.after(() => updates.close());
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  await storeToken(desktop, token);
  const program = await startProgram(desktop, { extraEnv: { MV_TEST_UPDATE_ENDPOINT: updates.endpoint } });
  t.after(() => program.stop());
  await waitFor(() => service.requestsTo('sync').length > 0, { what: 'the first sync', timeout: 20000 });
  const tray = await waitFor(() => findTray(desktop, program.proc.pid), { what: 'the tray icon' });

  await t.test('an offer raises the sign and puts the badge item in the tray', async () => {
    await offer(program, OFFER);
    const sign = await waitFor(() => bubble(program), { what: 'the sign' });
    assert.deepEqual(sign, { cls: 'bubble sign', text: '有新版本 1.0.10点牌子看看更新了什么' });
    await waitFor(async () => (await menuText(desktop, tray)).includes('● 更新到 1.0.10…'), { what: 'the tray item' });
    assert.match(await itemProperty(desktop, tray, 'Title'), /有新版本 1\.0\.10/);
    await shot(desktop, 'update-sign.png');
  });

  await t.test('the sign opens the card; its notes are text', async () => {
    await click(program, '#bubble');
    const shown = await waitFor(() => card(program), { what: 'the update card' });
    assert.equal(shown.cls, 'pcard update');
    assert.deepEqual(shown.notes, ['修复闪退', '新增串门', '<b>更快</b>']);
    assert.deepEqual(shown.ups, ['now', 'tonight', 'skip']);
    assert.match(shown.text, /桌面宠物 1\.0\.10下载后自动重启 · 当前 1\.0\.9/);
    await shot(desktop, 'update-card.png');
  });

  await t.test('"今晚再说" snoozes until 22:00 and keeps the tray item', async () => {
    await click(program, '#card [data-up="tonight"]');
    await waitFor(async () => (await bubble(program))?.text === '好，今晚 10 点后再提醒你', { what: 'the snooze hint' });
    assert.equal(await card(program), null);
    const until = new Date(Number(await stored(program, 'mv-desktop-update-snooze')));
    assert.deepEqual([until.getHours(), until.getMinutes()], [22, 0]);
    assert.ok(until.getTime() > Date.now() && until.getTime() - Date.now() <= 24 * 3600_000);
    await waitFor(async () => (await bubble(program)) === null, { what: 'the hint gone' });
    await offer(program, OFFER);
    await sleep(500);
    assert.equal(await bubble(program), null, 'no sign while snoozed');
    assert.ok((await menuText(desktop, tray)).includes('● 更新到 1.0.10…'));
  });

  await t.test('the tray item opens the card; "跳过此版" drops the version and the tray item', async () => {
    await clickItem(desktop, tray, '● 更新到 1.0.10…');
    await waitFor(async () => (await card(program))?.cls === 'pcard update', { what: 'the card from the tray' });
    await click(program, '#card [data-up="skip"]');
    await waitFor(async () => !(await menuText(desktop, tray)).some((l) => l.startsWith('● 更新到')), { what: 'the tray item gone' });
    assert.equal(await stored(program, 'mv-desktop-skip-version'), '1.0.10');
    assert.equal(await card(program), null);
    await program.eval('pet', 'localStorage.setItem("mv-desktop-update-snooze", "0"); return true;');
    await offer(program, OFFER);
    await sleep(500);
    assert.equal(await bubble(program), null, 'the skipped version is not offered again');
    await offer(program, { ...OFFER, version: '1.0.11' });
    await waitFor(async () => (await bubble(program))?.text.startsWith('有新版本 1.0.11'), { what: 'a newer version offered' });
  });

  await t.test('below the service minimum the forced card shows at once and notices wait', async () => {
    service.script('session', { data: { ...service.sessionRecord(), min_version: '1.0.10' }, sticky: true });
    await program.eval('pet', `${NATIVE} await native.emit('desktop-settings-changed', null); return true;`);
    const shown = await waitFor(async () => {
      const c = await card(program);
      return c?.cls === 'pcard update forced' ? c : null;
    }, { what: 'the forced card', timeout: 15000 });
    assert.ok(updates.requests.includes('/latest.json'), 'the offer came from the update server');
    assert.deepEqual(shown.ups, ['now']);
    assert.match(shown.text, /^⬆需要更新后才能继续收提醒当前 1\.0\.9 · 最低 1\.0\.10修复闪退现在更新$/);
    await shot(desktop, 'update-forced.png');
    const since = Date.now();
    service.addNotice({ id: 'held-1', text: '等更新以后' });
    await waitFor(() => service.requestsTo('sync').some((r) => r.at > since), { what: 'a sync carrying the notice', timeout: 15000 });
    await sleep(1500);
    assert.equal(await bubble(program), null, 'no notice bubble');

    await click(program, '#card [data-up="now"]');
    await waitFor(async () => (await card(program))?.text === '更新失败，稍后再试✕', { what: 'the failed install', timeout: 20000 });
  });
});
