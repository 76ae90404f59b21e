// The bound pet in the real program against the fake service: the start order and the sync's
// query, its cadence and cursors, the account's own pet drawn from the picture host, notices in
// the bubble, the card and the chat, do-not-disturb and the tray, a locked screen, appearance
// changes, token rotation and revocation. One program start; the checks run in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { startDesktop, startProgram, windowsOf, waitFor, sleep, buildSetting, BUILD_DIR, ROOT } from './harness.js';
import { serverCertificate, startFakeService } from './fake-service/server.js';
import { findTray, itemProperty, clickItem } from './tray-dbus.js';
import { storeToken, storedToken } from './keyring.js';

const run = promisify(execFile);
const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';
const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
// The build's own site origin: notice links outside it are never offered.
const SITE = buildSetting('MV_SITE_ORIGIN');
const NATIVE = 'const { native } = await import("/js/native.js");';
const POLL_S = 5;
const js = (value) => JSON.stringify(value);

// Fur colours of the sheets: the template's red and the account pet's coats (sprites.js).
const TEMPLATE_FUR = '#DC7A3C';
const SESAME_FUR = '#E4C062';
const BLACK_FUR = '#3F3A3A';

// How many pixels of a colour the pet's box shows on the composited screen.
async function furPixels(desktop, program, colour) {
  const at = await program.eval('pet', `${NATIVE} return await native.petPosition();`);
  const file = path.join(desktop.dirs.home, 'pet.png');
  await desktop.screenshot(file);
  const { stdout } = await run('convert', [file, '-crop', `260x300+${Math.round(at.x)}+${Math.round(at.y)}`, '+repage',
    '-fill', 'white', '-opaque', colour, '-fill', 'black', '+opaque', 'white', '-format', '%[fx:mean*w*h]', 'info:']);
  return Number(stdout.trim());
}

const syncQueries = (service) => service.requestsTo('sync').map((r) => ({ at: r.at, ...Object.fromEntries(new URL(r.path, SERVICE_ORIGIN).searchParams) }));
const bubble = (program) => program.eval('pet', `const b = document.getElementById('bubble');
  return b.hidden ? null : { cls: b.className, text: b.textContent, html: b.innerHTML };`);
const card = (program) => program.eval('pet', `const c = document.getElementById('card');
  return c.hidden ? null : { cls: c.className, text: c.textContent, rows: c.querySelectorAll('.row').length };`);
const click = (program, selector) => program.eval('pet', `document.querySelector(${js(selector)}).click(); return true;`);
// The tray's "notices" choice, as the native side forwards it.
async function openNotices(program) {
  await program.eval('pet', `${NATIVE} await native.emit('tray', 'notices'); return true;`);
  await waitFor(() => card(program), { what: 'the notice card' });
}
const mode = (program) => program.eval('pet', 'return __petDebug().mode;');

test('the bound pet and its account', { timeout: 240_000 }, async (t) => {
  const { port } = new URL(SERVICE_ORIGIN);
  const fake = await startFakeService({ ...serverCertificate(CA_DIR), port: Number(port), origin: SERVICE_ORIGIN });
  t.after(() => fake.close());
  const { service } = fake;
  service.setSession({ pollSeconds: POLL_S, idlePollSeconds: POLL_S });
  const { token } = service.setToken();
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  await storeToken(desktop, token);
  const program = await startProgram(desktop);
  t.after(() => program.stop());
  const pid = program.proc.pid;
  // What the page hands to `open_url`, seen through the one bridge module all pet scripts share.
  await program.eval('pet', `${NATIVE} window.__opened = []; const open = native.openUrl.bind(native);
    native.openUrl = (url) => { window.__opened.push(url); return open(url); }; return true;`);

  await t.test('start: session, pet, then a full sync with the query in order', async () => {
    await waitFor(() => service.requestsTo('sync').length > 0, { what: 'the first sync', timeout: 20000 });
    // The settings window asks for the session too; the pet window's own order is what counts.
    const order = service.requests.map((r) => r.path.split('?')[0].replace('/api/desktopPet/', ''));
    assert.ok(order.indexOf('session') < order.indexOf('pet') && order.indexOf('pet') < order.indexOf('sync'), order.join());
    const query = service.requestsTo('sync')[0].path.split('?')[1];
    assert.match(query, /^v=&cursor=0&acursor=0&open=&vcursor=0&present=[01]&av=1\.0\.9$/);
    assert.ok(service.pictureRequests.includes('/sprites/a1.png'), 'the sheet came from the picture host');
  });

  await t.test('the account pet is drawn from its own sheet', async () => {
    await waitFor(async () => (await furPixels(desktop, program, SESAME_FUR)) > 300, { what: 'the sesame pet on screen' });
    assert.ok((await furPixels(desktop, program, TEMPLATE_FUR)) < 30, 'no template pet');
    const shot = path.join(ROOT, 'build-test', 'pet-account.png');
    if (existsSync(path.dirname(shot))) await desktop.screenshot(shot);
  });

  await t.test('cadence, echoed fingerprint and cursors; an unchanged reply changes nothing', async () => {
    await waitFor(() => service.requestsTo('sync').length >= 3, { what: 'three syncs', timeout: 20000 });
    const [first, second, third] = syncQueries(service);
    assert.deepEqual([second.v, second.cursor, second.acursor, second.vcursor], ['v1', 'c1', 'a1', '1']);
    for (const gap of [second.at - first.at, third.at - second.at]) assert.ok(gap >= POLL_S * 1000 - 300 && gap < POLL_S * 1000 + 3000, `gap ${gap}`);
    assert.equal([...program.readLog().matchAll(/ sync force=/g)].length, 1, 'only the changed reply was taken in');
  });

  await t.test('no sync while the screen is locked', async () => {
    const ready = path.join(desktop.dirs.home, 'saver-ready');
    // The system's own interpreter: it has the D-Bus bindings the script needs.
    const saver = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/native/fake_screensaver.py'), 'true', ready], { env: desktop.env, stdio: 'ignore' });
    desktop.children.push(saver);
    await waitFor(() => existsSync(ready), { what: 'the screen saver on the bus' });
    // A sync already past its lock query may still go out.
    await sleep(1000);
    const before = service.requestsTo('sync').length;
    await sleep(POLL_S * 1000 + 1500);
    assert.equal(service.requestsTo('sync').length, before);
    saver.kill();
    await waitFor(() => service.requestsTo('sync').length > before, { what: 'syncs after unlocking', timeout: 15000 });
  });

  await t.test('notices: bubble with markup as text, the dot, the tray count', async () => {
    service.addNotice({ id: 'order-1', text: '<b>加粗</b>快递到了', web: `${SITE}/orders/1` });
    service.addNotice({ id: 'chat-1', category: 'chat', category_name: '聊天消息', text: '小林：在吗', count: 2 });
    service.addNotice({ id: 'evil', category: 'other', category_name: '公益', text: '外链', web: 'https://evil.example/x' });
    const shown = await waitFor(() => bubble(program), { what: 'the notice bubble', timeout: 15000 });
    assert.match(shown.text, /有 4 条新提醒/);
    const tray = await findTray(desktop, pid);
    await waitFor(async () => (await itemProperty(desktop, tray, 'Title')).includes('3 条未读提醒'), { what: 'the unread count in the tray' });
    await waitFor(async () => (await bubble(program))?.text === '●', { what: 'the dot', timeout: 12000 });
  });

  await t.test('the card: rows with icons, web links only to the site, open on phone, all read', async () => {
    // A real click on the dot: the bubble takes the pointer while the rest of the window lets it through.
    const dot = await program.eval('pet', `${NATIVE} const w = await native.petPosition();
      const r = document.getElementById('bubble').getBoundingClientRect();
      return [Math.round(w.x + r.left + r.width / 2), Math.round(w.y + r.top + r.height / 2)];`);
    await desktop.x('xdotool', 'mousemove', String(dot[0]), String(dot[1]));
    await sleep(500);
    await desktop.x('xdotool', 'click', '1');
    const shown = await waitFor(() => card(program), { what: 'the notice card' });
    assert.equal(shown.rows, 3);
    assert.ok(shown.text.includes('<b>加粗</b>快递到了'), 'markup shown as text');
    for (const icon of ['📦', '💬', '🔔']) assert.ok(shown.text.includes(icon), icon);
    assert.deepEqual(await program.eval('pet', 'return [...document.querySelectorAll("#card [data-web]")].map((b) => b.dataset.web);'), [`${SITE}/orders/1`]);
    await click(program, '#card [data-web]');
    await waitFor(async () => (await program.eval('pet', 'return window.__opened;')).length === 1, { what: 'open_url' });
    assert.deepEqual(await program.eval('pet', 'return window.__opened;'), [`${SITE}/orders/1`]);

    await openNotices(program);
    const target = service.notices.find((n) => n.id === 'order-1').ids.at(-1);
    await click(program, '#card .row[data-id="order-1"]');
    await waitFor(async () => (await card(program))?.text === '已发到你的手机 ✓', { what: 'sent to the phone' });
    assert.equal(JSON.parse(service.requestsTo('notice/openOnPhone').at(-1).body).id, target);
    await waitFor(async () => (await card(program)) === null, { what: 'the card gone after 1.6 s' });

    await openNotices(program);
    await waitFor(async () => (await card(program))?.rows === 2, { what: 'two notices left' });
    await click(program, '#card [data-act="read"]');
    await waitFor(() => service.requestsTo('notice/ack').length === 1, { what: 'the ack' });
    const ack = JSON.parse(service.requestsTo('notice/ack')[0].body);
    assert.equal(ack.action, 'read');
    assert.equal(ack.ids.length, 2);
    const tray = await findTray(desktop, pid);
    await waitFor(async () => !(await itemProperty(desktop, tray, 'Title')).includes('未读'), { what: 'no unread in the tray' });
  });

  await t.test('chat: recent messages, a quick phrase, Enter sends once; the advice notes', async () => {
    service.addNotice({ id: 'chat-2', category: 'chat', category_name: '聊天消息', text: '小林：晚上吃饭吗' });
    await waitFor(async () => (await bubble(program))?.text.includes('小林：晚上吃饭吗'), { what: 'the chat bubble', timeout: 15000 });
    await click(program, '#bubble');
    await waitFor(async () => (await program.eval('pet', 'return Boolean(document.getElementById("reply-input"));')), { what: 'the reply input' });
    assert.match((await card(program)).text, /晚上一起吃饭吗？/);
    await click(program, '#card [data-q="马上回你"]');
    assert.equal(await program.eval('pet', 'return document.getElementById("reply-input").value;'), '马上回你');
    // The first try fails on the way: the message stays and its retry carries the same id.
    service.script('chat/reply', { status: 502, body: '<html>bad gateway</html>' });
    const enter = `const i = document.getElementById('reply-input'); i.value = '<i>好</i>';
      for (let n = 0; n < 2; n += 1) i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      return true;`;
    await program.eval('pet', enter);
    await waitFor(async () => (await program.eval('pet', 'return document.querySelector("#card .reply-error")?.textContent;')) === '网络不太好，稍后再试',
      { what: 'the failure under the input' });
    assert.equal(await program.eval('pet', 'return document.getElementById("reply-input").value;'), '<i>好</i>', 'what was typed stays');
    await program.eval('pet', enter);
    await waitFor(async () => (await card(program))?.text.includes('已回复 ✓'), { what: 'the reply sent' });
    const replies = service.requestsTo('chat/reply').map((r) => JSON.parse(r.body));
    assert.equal(replies.length, 2, 'a second Enter while one is in flight sends nothing');
    assert.equal(replies[1].text, '<i>好</i>');
    assert.equal(replies[1].client_msg_id, replies[0].client_msg_id);
    assert.match((await card(program)).text, /“<i>好<\/i>” · 刚刚/);

    service.chat = { ...service.chat, full: false };
    service.addNotice({ id: 'chat-3', category: 'chat', category_name: '聊天消息', text: '阿强：在吗' });
    await waitFor(async () => (await bubble(program))?.text.includes('阿强'), { what: 'the next chat bubble', timeout: 15000 });
    await click(program, '#bubble');
    await waitFor(async () => (await card(program))?.text.includes('“完整内容”'), { what: 'the full-content advice' });
    service.chat = { ...service.chat, full: true, can_reply: false };
    await click(program, '#card [data-act="close"]');
    await openNotices(program);
    await click(program, '#card .row[data-id="chat-3"]');
    await waitFor(async () => (await card(program))?.text.includes('在电脑上回复聊天'), { what: 'the reply-switch advice' });

    // A conversation that arrives after its card was closed is not drawn.
    service.script('chat/recent', { delayMs: 1500 });
    await click(program, '#card [data-act="close"]');
    await openNotices(program);
    await click(program, '#card .row[data-id="chat-3"]');
    await click(program, '#card [data-act="close"]');
    await sleep(2500);
    assert.equal(await card(program), null);
  });

  await t.test('tray: do-not-disturb holds notices, ending it lets them out; home screen; size', async () => {
    const tray = await findTray(desktop, pid);
    await clickItem(desktop, tray, '勿扰 1 小时');
    await waitFor(async () => (await mode(program)) === 'sleep', { what: 'asleep' });
    service.addNotice({ id: 'quiet-1', text: '安静时来的' });
    await waitFor(async () => (await bubble(program))?.text.startsWith('🔔'), { what: 'the held badge', timeout: 15000 });
    await clickItem(desktop, tray, '结束勿扰');
    await waitFor(async () => (await bubble(program))?.text.includes('安静时来的'), { what: 'the held notice let out' });
    assert.notEqual(await mode(program), 'sleep');

    await clickItem(desktop, tray, '勿扰到明早 8 点');
    await waitFor(async () => (await mode(program)) === 'sleep', { what: 'asleep until morning' });
    const until = Number(await program.eval('pet', 'return localStorage.getItem("mv-desktop-dnd-until");'));
    const morning = new Date(until);
    assert.deepEqual([morning.getHours(), morning.getMinutes()], [8, 0]);
    assert.ok(until > Date.now() && until - Date.now() <= 24 * 3600_000);
    await clickItem(desktop, tray, '结束勿扰');

    await clickItem(desktop, tray, '让它回到主屏幕');
    await waitFor(async () => {
      const at = await program.eval('pet', `${NATIVE} return await native.petPosition();`);
      return Math.abs(at.x + 130 - 640) <= 2;
    }, { what: 'the pet in the middle' });

    await program.eval('pet', `${NATIVE} localStorage.setItem('mv-desktop-size', 'large'); await native.emit('tray', 'size'); return true;`);
    await waitFor(async () => (await furPixels(desktop, program, SESAME_FUR)) > 500, { what: 'the large pet' });
    await program.eval('pet', `${NATIVE} localStorage.setItem('mv-desktop-size', 'medium'); await native.emit('tray', 'size'); return true;`);
  });

  await t.test('appearance: a new version reloads; a failed picture keeps the old look until a retry', async () => {
    service.setPet({ appearance: 'b2' });
    await waitFor(async () => (await furPixels(desktop, program, BLACK_FUR)) > 300, { what: 'the black pet', timeout: 20000 });
    fake.service.failPictures = 1;
    service.setPet({ appearance: 'a1x' });
    await waitFor(() => service.pictureRequests.includes('/sprites/a1x.png'), { what: 'the failed load', timeout: 15000 });
    await sleep(1000);
    assert.ok((await furPixels(desktop, program, BLACK_FUR)) > 300, 'the old look stays');
    service.bump();
    await waitFor(() => service.pictureRequests.filter((p) => p === '/sprites/a1x.png').length === 2, { what: 'the retry', timeout: 15000 });
  });

  await t.test('token rotation, then revocation: template, hint, no more requests, bind window', async () => {
    const { token: rotated } = service.rotate();
    await waitFor(async () => (await storedToken(desktop)) === rotated, { what: 'the rotated token stored', timeout: 15000 });
    service.revoke();
    await waitFor(async () => (await storedToken(desktop)) === '', { what: 'the token gone', timeout: 15000 });
    await waitFor(async () => (await bubble(program))?.text === '已解除绑定，点我重新扫码', { what: 'the revocation hint' });
    await waitFor(async () => (await furPixels(desktop, program, TEMPLATE_FUR)) > 300, { what: 'the template pet' });
    const count = service.requests.filter((r) => /\/(session|pet|sync)\b/.test(r.path)).length;
    await sleep(POLL_S * 1000 + 1500);
    assert.equal(service.requests.filter((r) => /\/(session|pet|sync)\b/.test(r.path)).length, count);
    await click(program, '#bubble');
    await waitFor(async () => (await windowsOf(desktop, pid)).find((w) => w.name === '绑定桌面宠物')?.mapped, { what: 'the bind window' });
  });
});
