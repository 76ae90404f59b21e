// The program on a Linux desktop as its user meets it: the launcher's entry names it and groups
// its windows (the class the windows really carry), the entry's quit action ends a running pet
// and never starts one, and a page's confirmation is a dialog of the program's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { VISITOR_TITLE } from './visit-setup.js';
import { startDesktop, startProgram, windowsOf, waitFor, sleep, xprop, PROGRAM, ROOT, APP_ID } from './harness.js';

const skip = existsSync(PROGRAM) ? false : `no test build at ${PROGRAM}`;
const run = promisify(execFile);
const NATIVE = 'const { native } = await import("/js/native.js");';
const PRODUCT_NAME = 'Mivora 桌面宠物';
const SETTINGS_TITLE = '桌面宠物设置';

/** The groups of a desktop entry: { 'Desktop Entry': { Name: ..., ... }, ... }. */
function entryGroups(text) {
  const groups = {};
  let group = null;
  for (const line of text.split('\n')) {
    const header = line.match(/^\[(.+)\]$/);
    if (header) groups[(group = header[1])] = {};
    else if (group && line.includes('=')) groups[group][line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return groups;
}

const packaged = entryGroups(readFileSync(path.join(ROOT, 'packaging/mivora-pet.desktop'), 'utf8'));

test('the entries name the program and match the class its windows carry', { skip }, async (t) => {
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  const app = await startProgram(desktop);
  t.after(() => app.stop());

  const main = packaged['Desktop Entry'];
  assert.equal(main.Name, PRODUCT_NAME);
  // The four windows of the pages (the tray's own icon window is the tray library's).
  const titles = [PRODUCT_NAME, VISITOR_TITLE, '绑定桌面宠物', SETTINGS_TITLE];
  const windows = (await windowsOf(desktop, app.proc.pid)).filter((w) => titles.includes(w.name));
  assert.deepEqual(windows.map((w) => w.name).sort(), [...titles].sort());
  for (const w of windows) {
    const wmClass = (await xprop(desktop, w.id, 'WM_CLASS')).match(/= "(.*)", "(.*)"/);
    assert.ok(wmClass, `${w.name} has a WM_CLASS`);
    assert.equal(wmClass[2], main.StartupWMClass, `the class of ${w.name}`);
  }

  await app.eval('settings', `${NATIVE} await native.autostartSet(true); return true;`);
  const login = entryGroups(readFileSync(path.join(desktop.dirs.config, 'autostart', `${APP_ID}.desktop`), 'utf8'))['Desktop Entry'];
  assert.equal(login.Name, PRODUCT_NAME);
  assert.equal(login.StartupWMClass, main.StartupWMClass);
});

test('the entry\'s quit action ends the running pet and starts none', { skip }, async (t) => {
  const main = packaged['Desktop Entry'];
  assert.equal(main.Actions, 'quit;');
  const action = packaged['Desktop Action quit'];
  assert.equal(action.Name, '退出桌面宠物');
  const [command, ...args] = action.Exec.split(' ');
  assert.equal(command, 'mivora-pet');

  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  const quit = () => run(PROGRAM, args, { env: desktop.env, timeout: 10000 });

  // With no pet running, the action ends by itself (a pet it started would run on until the
  // time limit kills it) and leaves no instance behind.
  await quit();
  assert.equal(existsSync(path.join(desktop.dirs.runtime, `${APP_ID}.sock`)), false, 'no instance listens');

  const app = await startProgram(desktop);
  t.after(() => app.stop());
  await quit();
  const ended = await Promise.race([app.proc.exited, sleep(15000).then(() => null)]);
  assert.deepEqual(ended, { code: 0, signal: null }, 'the running pet ended as the tray\'s quit ends it');
});

test('a page\'s confirmation is the program\'s own dialog with Chinese buttons', { skip, timeout: 120000 }, async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const app = await startProgram(desktop);
  t.after(() => app.stop());
  const pid = app.proc.pid;
  await app.eval('pet', `${NATIVE} window.__revoked = []; await native.listen('desktop-session-revoked', (p) => window.__revoked.push(p)); return true;`);
  await app.eval('settings', `${NATIVE} await native.openWindow('settings'); return true;`);
  const settings = await waitFor(async () => (await windowsOf(desktop, pid)).find((w) => w.name === SETTINGS_TITLE && w.mapped), { what: 'the settings window' });

  // The unbind button asks. The pages' process waits for the answer, so the click comes a
  // moment after this call has answered.
  const askAndFind = async () => {
    await app.eval('settings', 'setTimeout(() => document.getElementById("unbind").click(), 300); return true;');
    return waitFor(async () => (await windowsOf(desktop, pid)).find((w) => w.name === SETTINGS_TITLE && w.mapped && w.id !== settings.id),
      { what: 'the confirmation dialog' });
  };
  // The dialog's two buttons share its bottom row: cancel on the left, confirm on the right.
  const press = async (dialog, side) => {
    const x = dialog.x + Math.round(dialog.width * (side === 'cancel' ? 0.25 : 0.75));
    await desktop.x('xdotool', 'mousemove', String(x), String(dialog.y + dialog.height - 12), 'click', '1');
    await waitFor(async () => !(await windowsOf(desktop, pid)).some((w) => w.id === dialog.id && w.mapped), { what: 'the dialog closed' });
  };

  const dialog = await askAndFind();
  assert.match(await xprop(desktop, dialog.id, 'WM_TRANSIENT_FOR'), new RegExp(`0x0*${settings.id.toString(16)}\\b`), 'it belongs to the settings window');
  await desktop.screenshot(path.join(desktop.dirs.home, 'confirm.png'));
  if (process.env.MV_E2E_KEEP_SHOT) await desktop.screenshot(process.env.MV_E2E_KEEP_SHOT);
  await press(dialog, 'cancel');
  await sleep(500);
  assert.deepEqual(await app.eval('pet', 'return window.__revoked;'), [], '"取消" keeps the binding');

  await press(await askAndFind(), 'confirm');
  await waitFor(async () => (await app.eval('pet', 'return window.__revoked.length;')) === 1, { what: 'the unbinding' });
  assert.deepEqual(await app.eval('pet', 'return window.__revoked[0];'), { reason: 'logout', reason_text: '已在这台电脑上解除绑定' });
});
