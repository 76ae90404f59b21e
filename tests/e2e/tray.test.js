// The tray icon of the running program, read and clicked over the session bus: the menu of an
// empty record at start, the rebuild after tray_update, and what each native choice does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { startDesktop, startProgram, windowsOf, waitFor, sleep } from './harness.js';
import { findTray, itemProperty, menuText, clickItem } from './tray-dbus.js';

const run = promisify(execFile);
const NATIVE = 'const { native } = await import("/js/native.js");';

const EMPTY_MENU = [
  '还没有绑定账号 (off)', '---', '扫码绑定…', '隐藏／显示宠物', '勿扰 1 小时', '勿扰到明早 8 点', '让它回到主屏幕',
  '---', '设置…', '检查更新', '---', '退出桌面宠物',
];

async function recordEvents(program, names) {
  await program.eval('pet', `${NATIVE} window.__trayEvents = [];
    for (const n of ${JSON.stringify(names)}) await native.listen(n, (p) => window.__trayEvents.push(p === null ? n : n + ' ' + p));
    return true;`);
}
const seenEvents = (program) => program.eval('pet', 'return window.__trayEvents;');

async function windowNamed(desktop, pid, name) {
  return (await windowsOf(desktop, pid)).find((w) => w.name === name);
}

// Every process below pid, by walking the parent links.
async function descendants(pid) {
  const { stdout } = await run('ps', ['-e', '-o', 'pid=,ppid=']);
  const links = stdout.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number));
  const found = [];
  const walk = (parent) => {
    for (const [child, ppid] of links) if (ppid === parent) { found.push(child); walk(child); }
  };
  walk(pid);
  return found;
}

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

test('tray icon', async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  const pid = program.proc.pid;
  const tray = await waitFor(() => findTray(desktop, pid), { what: 'the tray icon on the bus' });
  await recordEvents(program, ['settings-window-shown', 'check-update', 'tray']);

  await t.test('at start: the unbound record the pet window sends once its session is loaded', async () => {
    await waitFor(async () => (await itemProperty(desktop, tray, 'Title')) === 'Mivora 桌面宠物 · 未绑定', { what: 'the unbound title' });
    assert.deepEqual(await menuText(desktop, tray), EMPTY_MENU);
  });

  await t.test('tray_update from the pet page rebuilds menu and title', async () => {
    const info = { name: '小白', status: '在散步', unread: 3, dnd_until: Date.now() + 3600000, bound: true, update: '9.9.9' };
    const reply = await program.eval('pet', `${NATIVE} return await native.trayUpdate(${JSON.stringify(info)});`);
    assert.equal(reply, null);
    assert.deepEqual(await menuText(desktop, tray), [
      '小白 · 在散步 (off)', '---', '● 更新到 9.9.9…', '---', '3 条未读提醒', '---', '隐藏／显示宠物', '结束勿扰',
      '让它回到主屏幕', '---', '设置…', '检查更新', '---', '退出桌面宠物',
    ]);
    assert.equal(await itemProperty(desktop, tray, 'Title'), '小白 · 3 条未读提醒 · 有新版本 9.9.9');
    // A bad record is refused and leaves the tray as it was.
    const refused = await program.eval('pet', `${NATIVE} try { await native.trayUpdate({ name: 'x' }); return 'accepted'; } catch (e) { return String(e); }`);
    assert.match(refused, /info/);
    assert.equal(await itemProperty(desktop, tray, 'Title'), '小白 · 3 条未读提醒 · 有新版本 9.9.9');
  });

  await t.test('forwarded choices reach the pages as "tray"', async () => {
    await clickItem(desktop, tray, '结束勿扰');
    await waitFor(async () => (await seenEvents(program)).includes('tray dnd-off'), { what: 'tray dnd-off' });
  });

  await t.test('"隐藏／显示宠物" unmaps and maps the pet window where it stood, without taking the focus', async () => {
    // Standing still, so that only the hide and the show could move it.
    await program.eval('pet', 'localStorage.setItem("mv-desktop-roam", "0"); return true;');
    const place = async () => {
      const w = await windowNamed(desktop, pid, 'Mivora 桌面宠物');
      const d = await program.eval('pet', 'return __petDebug();');
      return { window: [w.x, w.y], page: [d.x, d.y], perch: d.perch };
    };
    const before = await waitFor(async () => {
      const a = await place();
      await sleep(400);
      const b = await place();
      return JSON.stringify(a) === JSON.stringify(b) && b;
    }, { what: 'the pet standing still' });
    await clickItem(desktop, tray, '隐藏／显示宠物');
    await waitFor(async () => (await windowNamed(desktop, pid, 'Mivora 桌面宠物'))?.mapped === false, { what: 'pet unmapped' });
    await clickItem(desktop, tray, '隐藏／显示宠物');
    const pet = await waitFor(async () => {
      const w = await windowNamed(desktop, pid, 'Mivora 桌面宠物');
      return w?.mapped ? w : null;
    }, { what: 'pet mapped again' });
    await sleep(500);
    const active = await desktop.x('xprop', '-root', '_NET_ACTIVE_WINDOW');
    assert.ok(!active.includes(`0x${pet.id.toString(16)}`), 'the pet does not take the focus');
    // Not where the window manager would put a new window (the middle of the screen).
    assert.deepEqual(await place(), before, 'back where it stood, on the floor it stood on');
  });

  await t.test('"设置…" shows the settings window and tells the pages', async () => {
    await program.eval('pet', 'window.__trayEvents.length = 0; return true;');
    await clickItem(desktop, tray, '设置…');
    await waitFor(async () => (await windowNamed(desktop, pid, '桌面宠物设置'))?.mapped, { what: 'settings mapped' });
    await waitFor(async () => (await seenEvents(program)).includes('settings-window-shown'), { what: 'settings-window-shown' });
  });

  await t.test('"检查更新" tells the pages settings-window-shown before check-update', async () => {
    await program.eval('pet', 'window.__trayEvents.length = 0; return true;');
    await clickItem(desktop, tray, '检查更新');
    await waitFor(async () => (await seenEvents(program)).includes('check-update'), { what: 'check-update' });
    assert.deepEqual(await seenEvents(program), ['settings-window-shown', 'check-update']);
  });

  await t.test('"退出桌面宠物" ends the program with status 0 and leaves no helper process', async () => {
    const helpers = await descendants(pid);
    assert.ok(helpers.length > 0, 'the web views run helper processes');
    await clickItem(desktop, tray, '退出桌面宠物').catch(() => {}); // the reply may never come
    const { code, signal } = await program.proc.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    await waitFor(() => helpers.every((h) => !alive(h)), { what: 'helper processes gone' });
  });
});

test('"让它回到主屏幕" takes the pet to the primary monitor\'s floor, and it stays there', async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  // Two monitors side by side; the primary is the right one, so the screen's origin is not on it.
  await desktop.x('xrandr', '--setmonitor', 'LEFT', '640/169x800/211+0+0', 'screen');
  await desktop.x('xrandr', '--setmonitor', '*RIGHT', '640/169x800/211+640+0', 'none');
  const program = await startProgram(desktop);
  t.after(() => program.stop());
  const pid = program.proc.pid;
  const tray = await waitFor(() => findTray(desktop, pid), { what: 'the tray icon on the bus' });
  const debug = () => program.eval('pet', 'return __petDebug();');
  await program.eval('pet', 'localStorage.setItem("mv-desktop-roam", "0"); return true;');

  // A window in front on the left monitor: the pet climbs onto it there.
  const xterm = spawn('xterm', ['-geometry', '50x15+60+300'], { env: desktop.env, stdio: 'ignore' });
  desktop.children.push(xterm);
  t.after(() => xterm.kill());
  const perched = await waitFor(async () => {
    const d = await debug();
    return d.perch === 'window' && d;
  }, { what: 'the pet on the window on the left monitor', timeout: 15000 });
  assert.ok(perched.x + 130 < 640, `the pet stands on the left monitor (x ${perched.x})`);

  await clickItem(desktop, tray, '让它回到主屏幕');
  // Centred on the right monitor (640 wide from x 640), the 260 x 300 window on its bottom.
  const home = ['floor', 640 + 320 - 130, 800 - 300];
  const where = async () => {
    const d = await debug();
    return [d.perch, d.x, d.y];
  };
  await waitFor(async () => JSON.stringify(await where()) === JSON.stringify(home), { what: 'the pet on the primary monitor\'s floor', timeout: 5000 });
  const window = await windowNamed(desktop, pid, 'Mivora 桌面宠物');
  assert.deepEqual([window.x, window.y], home.slice(1), 'the window is where the page put it');
  // Automatic perching used to take it back onto the window in front within about 1.5 s.
  await sleep(4000);
  assert.deepEqual(await where(), home, 'still on the floor of the primary monitor');
});
