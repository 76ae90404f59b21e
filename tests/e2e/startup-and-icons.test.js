// Start-up as the user meets it: a display that cannot be had ends the program with the
// start-up failure text; the windows carry the program's own icons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { startDesktop, startProgram, windowsOf, PROGRAM } from './harness.js';

const START_FAILURE = 'Mivora 桌面宠物启动失败';

// Runs the program to its end with env; its output and exit code, or a failure after 30 s.
function runToEnd(env) {
  return new Promise((resolve, reject) => {
    const child = spawn(PROGRAM, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`still running: ${output}`)); }, 30000);
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, output }); });
  });
}

// An X display on loopback TCP that lets the first connection through to the real server and
// closes every later one: the toolkit gets its display, a second connection does not.
async function oneConnectionDisplay(realDisplay) {
  const socketPath = `/tmp/.X11-unix/X${realDisplay.slice(1)}`;
  let first = true;
  const open = new Set();
  const server = net.createServer((client) => {
    open.add(client);
    client.on('close', () => open.delete(client));
    client.on('error', () => {});
    if (!first) { client.destroy(); return; }
    first = false;
    const upstream = net.createConnection(socketPath);
    open.add(upstream);
    upstream.on('error', () => client.destroy());
    client.pipe(upstream).pipe(client);
  });
  for (let n = 60; n < 100; n++) {
    const ok = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(6000 + n, '127.0.0.1', () => resolve(true));
    });
    if (ok) return { display: `127.0.0.1:${n}`, close: () => { for (const s of open) s.destroy(); server.close(); } };
  }
  throw new Error('no free X display number on loopback');
}

test('start-up', { timeout: 180000 }, async (t) => {
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());

  await t.test('a display that cannot be opened ends the program with the start-up failure text', async () => {
    const proxy = await oneConnectionDisplay(desktop.display);
    t.after(() => proxy.close());
    const { DISPLAY, ...withoutDisplay } = desktop.env;
    const cases = [
      ['no display at all', withoutDisplay],
      ['a display nobody serves', { ...desktop.env, DISPLAY: ':' + (Number(desktop.display.slice(1)) + 500) }],
      ['a display that refuses the second connection', { ...desktop.env, DISPLAY: proxy.display }],
    ];
    for (const [what, env] of cases) {
      const { code, output } = await runToEnd(env);
      assert.equal(code, 1, what);
      assert.match(output, new RegExp(`^${START_FAILURE}: `, 'm'), `${what}: ${output}`);
    }
  });

  await t.test('every window carries the program icons at 32, 128 and 256 pixels', async () => {
    const program = await startProgram(desktop, { waitPages: ['bind', 'settings'] });
    t.after(() => program.stop());
    const wins = await windowsOf(desktop, program.proc.pid);
    for (const title of ['绑定桌面宠物', '桌面宠物设置']) {
      const win = wins.find((w) => w.name === title);
      assert.ok(win, `${title} exists`);
      const icon = await desktop.x('xprop', '-id', String(win.id), '-len', '1000000', '_NET_WM_ICON');
      // Read whole (xprop cuts long properties short); it draws each picture of the property under a line "Icon (width x height):".
      const sizes = [...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
      assert.deepEqual(sizes.sort(), ['128x128', '256x256', '32x32'], title);
    }
  });
});
