// The program starts: windows from the table, the page scheme under its policy, the bridge,
// events, close-to-hide, the bind window for an unbound computer and the second launch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { startDesktop, startProgram, windowsOf, xprop, waitFor, sleep, PROGRAM } from './harness.js';
import { storeToken } from './keyring.js';

const run = promisify(execFile);
const NATIVE = 'const { native } = await import("/js/native.js");';


async function launchAgain(desktop) {
  const started = Date.now();
  const { code } = await new Promise((resolve) => {
    const child = spawn(PROGRAM, ['--anything', 'ignored'], { env: desktop.env, stdio: 'ignore' });
    child.once('exit', (c) => resolve({ code: c }));
  });
  return { code, ms: Date.now() - started };
}

async function recordEvents(program, window, names) {
  await program.eval(window, `${NATIVE} window.__seen = []; for (const n of ${JSON.stringify(names)}) await native.listen(n, (p) => window.__seen.push([n, p])); return true;`);
}

test('unbound start', async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  const started = Date.now();
  await recordEvents(program, 'pet', ['bind-window-shown', 'settings-window-shown']);
  // On a slow start the pages may come up after the bind window has shown; its event is then
  // gone before anyone listened (the bind page asks for a code on load anyway).
  const bindShownBeforeListening = !!(await windowsOf(desktop, program.proc.pid)).find((w) => w.name === '绑定桌面宠物')?.mapped;

  await t.test('only the pet window is mapped, with the flags of the table', async () => {
    const wins = await windowsOf(desktop, program.proc.pid);
    const byName = Object.fromEntries(wins.map((w) => [w.name, w]));
    const pet = byName['Mivora 桌面宠物'];
    assert.ok(pet?.mapped, 'pet window mapped');
    assert.equal(pet.width, 260);
    assert.equal(pet.height, 300);
    assert.equal(pet.depth, 32, 'transparent windows use a 32-bit visual');
    const state = await xprop(desktop, pet.id, '_NET_WM_STATE');
    for (const s of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR']) assert.match(state, new RegExp(s));
    assert.match(await xprop(desktop, pet.id, '_NET_WM_DESKTOP'), /4294967295/, 'sticky');
    assert.match(await xprop(desktop, pet.id, '_MOTIF_WM_HINTS'), /0x2, 0x0, 0x0/, 'undecorated');
    const active = await desktop.x('xprop', '-root', '_NET_ACTIVE_WINDOW');
    assert.ok(!active.includes(`0x${pet.id.toString(16)}`), 'the pet does not take the focus');
    for (const [name, w, h] of [['来访的宠物', 300, 300], ['绑定桌面宠物', 360, 470], ['桌面宠物设置', 640, 520]]) {
      assert.ok(byName[name], `${name} exists`);
      assert.equal(byName[name].width, w);
      assert.equal(byName[name].height, h);
    }
    assert.equal(byName['来访的宠物'].mapped, false);
    assert.equal(byName['桌面宠物设置'].mapped, false);
  });

  await t.test('it runs as itself, under its own name, with the allocator settings it starts with', () => {
    // The program starts itself once more to set them: same process, same name.
    assert.equal(readFileSync(`/proc/${program.proc.pid}/comm`, 'utf8').trim(), path.basename(PROGRAM).slice(0, 15));
    const environment = readFileSync(`/proc/${program.proc.pid}/environ`, 'utf8').split('\0');
    assert.ok(environment.includes('Malloc=1'));
    assert.ok(environment.includes('MALLOC_ARENA_MAX=2'));
  });

  await t.test('every page and its modules were requested from the program', () => {
    const requested = new Set([...program.proc.output.matchAll(/^page request mvpet:\/\/localhost(\S*)$/gm)].map((m) => m[1]));
    const expected = ['/index.html', '/visitor.html', '/bind.html', '/settings.html', '/style.css',
      '/js/pet-window.js', '/js/bind-window.js', '/js/settings-window.js', '/js/native.js', '/js/api.js',
      '/js/engine/physics.js', '/js/engine/choreo.js', '/js/engine/outfit.js', '/js/sprite.js', '/js/interact.js',
      '/static/template-pet.png'];
    for (const f of expected) assert.ok(requested.has(f), `${f} requested (got ${[...requested]})`);
  });

  await t.test('the bind window opens by itself about 1.2 s after start', async (st) => {
    await waitFor(async () => (await windowsOf(desktop, program.proc.pid)).find((w) => w.name === '绑定桌面宠物')?.mapped,
      { what: 'the bind window', timeout: 8000 });
    assert.ok(Date.now() - started < 8000);
    if (bindShownBeforeListening) {
      st.diagnostic('the bind window showed before the pages listened: its event is not checked');
      return;
    }
    const seen = await waitFor(async () => {
      const s = await program.eval('pet', 'return window.__seen;');
      return s.length ? s : null;
    }, { what: 'bind-window-shown' });
    assert.deepEqual(seen, [['bind-window-shown', null]]);
  });

  await t.test('commands answer through the bridge; unknown names and bad arguments reject with a string', async () => {
    const r = await program.eval('visitor', `${NATIVE}
      const out = {};
      try { await native.invoke('PET_MOVE', { x: 1, y: 2 }); } catch (e) { out.unknown = e; }
      try { await native.invoke('open_window', { label: 5 }); } catch (e) { out.badArg = e; }
      try { await native.openWindow('pet'); } catch (e) { out.refused = e; }
      out.closed = await native.closeWindow('bind');
      return out;`);
    assert.equal(typeof r.unknown, 'string');
    assert.match(r.unknown, /PET_MOVE/);
    assert.match(r.badArg, /label/);
    assert.equal(r.refused, '未知窗口');
    assert.equal(r.closed, null);
  });

  await t.test('the pet window shows the desktop again where its page erased a drawing', async () => {
    // A still window: moving it repaints everything and would hide stale pixels.
    await program.eval('pet', 'Math.random = () => 0.99; return true;');
    await waitFor(async () => (await program.eval('pet', 'return __petDebug().mode;')) !== 'walk', { what: 'the pet standing still' });
    await program.eval('pet', `const c = document.createElement('canvas'); c.width = 260; c.height = 300;
      c.style.cssText = 'position:fixed;left:0;top:0;z-index:99'; document.body.appendChild(c); window.__probe = c;
      c.getContext('2d').fillStyle = '#ff0000'; c.getContext('2d').fillRect(0, 0, 120, 120); return true;`);
    const redAt = async () => {
      const file = path.join(desktop.dirs.home, 'probe.png');
      const at = await program.eval('pet', `${NATIVE} return await native.petPosition();`);
      await desktop.screenshot(file);
      // The middle of the square, so a step of the walking pet between the two reads is no matter.
      const out = await run('convert', [file, '-crop', `40x40+${Math.round(at.x) + 40}+${Math.round(at.y) + 40}`, '-format', '%[fx:mean.r] %[fx:mean.g]', 'info:']);
      const [r, g] = out.stdout.trim().split(' ').map(Number);
      return r > 0.9 && g < 0.1;
    };
    await waitFor(redAt, { what: 'the red square on screen' });
    await program.eval('pet', 'window.__probe.getContext("2d").clearRect(0, 0, 260, 300); return true;');
    // The erase must reach the screen with its own repaint, not with some later full redraw.
    await waitFor(async () => !(await redAt()), { what: 'the red square gone from the screen', timeout: 3000 });
    await program.eval('pet', 'window.__probe.remove(); return true;');
  });

  await t.test('a page cannot be navigated away from the program', async () => {
    const href = await program.eval('pet', 'location.href = "https://example.com/"; await new Promise((r) => setTimeout(r, 300)); return location.href;');
    assert.equal(href, 'mvpet://localhost/index.html');
  });

  await t.test('an event emitted by a page reaches every window, its own included', async () => {
    for (const w of ['pet', 'settings']) await recordEvents(program, w, ['x-test']);
    await program.eval('settings', `${NATIVE} await native.emit('x-test', { text: '<b>"&' }); return true;`);
    for (const w of ['pet', 'settings']) {
      const seen = await waitFor(async () => (await program.eval(w, 'return window.__seen;')).find((e) => e[0] === 'x-test'), { what: `x-test in ${w}` });
      assert.deepEqual(seen, ['x-test', { text: '<b>"&' }]);
    }
  });

  await t.test('closing the settings window hides it and keeps its page', async () => {
    await program.eval('settings', `${NATIVE} window.__marker = 42; await native.openWindow('settings'); return true;`);
    const settings = await waitFor(async () => (await windowsOf(desktop, program.proc.pid)).find((w) => w.name === '桌面宠物设置' && w.mapped), { what: 'settings shown' });
    await desktop.x('wmctrl', '-i', '-c', `0x${settings.id.toString(16)}`);
    await waitFor(async () => !(await windowsOf(desktop, program.proc.pid)).find((w) => w.name === '桌面宠物设置')?.mapped, { what: 'settings hidden' });
    await program.eval('pet', `${NATIVE} await native.openWindow('settings'); return true;`);
    assert.equal(await program.eval('settings', 'return window.__marker;'), 42);
  });

  await t.test('a second launch exits 0 and shows the bind window when unbound', async () => {
    await program.eval('pet', `${NATIVE} await native.closeWindow('bind'); window.__seen = []; return true;`);
    const { code } = await launchAgain(desktop);
    assert.equal(code, 0);
    await waitFor(async () => (await windowsOf(desktop, program.proc.pid)).find((w) => w.name === '绑定桌面宠物')?.mapped, { what: 'bind shown again' });
    await waitFor(async () => (await program.eval('pet', 'return window.__seen;')).some((e) => e[0] === 'bind-window-shown'), { what: 'bind-window-shown' });
  });
});

test('bound start', async (t) => {
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  await storeToken(desktop, 'a'.repeat(64));
  const program = await startProgram(desktop);
  await recordEvents(program, 'pet', ['bind-window-shown', 'settings-window-shown']);
  await sleep(2500);
  const bind = (await windowsOf(desktop, program.proc.pid)).find((w) => w.name === '绑定桌面宠物');
  assert.equal(bind.mapped, false, 'the bind window never opens by itself when a token is stored');
  const { code } = await launchAgain(desktop);
  assert.equal(code, 0);
  await waitFor(async () => (await windowsOf(desktop, program.proc.pid)).find((w) => w.name === '桌面宠物设置')?.mapped, { what: 'settings shown' });
  await waitFor(async () => (await program.eval('pet', 'return window.__seen;')).some((e) => e[0] === 'settings-window-shown'), { what: 'settings-window-shown' });
});
