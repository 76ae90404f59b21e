// End-to-end harness: a private X display with a window manager and a compositor, a private
// session bus with an unlocked keyring, and the program from a test build in its own HOME.
// Everything started here is stopped by its own pid; other X servers on the machine are left
// alone.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, existsSync, rmSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { tree } from '../../bench/process_tree.js';

const run = promisify(execFile);
export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD_DIR = process.env.MV_E2E_BUILD || path.join(ROOT, "build-test");
export const APP_ID = process.env.MV_E2E_APP_ID || 'com.mivora.desktoppet.e2e';
export const PROGRAM = path.join(BUILD_DIR, 'mivora-pet');
export const OVERLAY_SHOT = path.join(BUILD_DIR, 'mv-overlay-shot');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls fn until it returns a truthy value (returned) or the time runs out (throws). */
export async function waitFor(fn, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

function startDaemon(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { stdio: opts.stdio || ['ignore', 'ignore', 'pipe'], env: opts.env, detached: false });
  child.stderrText = '';
  child.stderr?.on('data', (d) => { child.stderrText += d; });
  return child;
}

/** Reads what a child writes on an extra pipe until a newline (Xvfb -displayfd, dbus --print-address). */
function readLineFrom(stream, timeout = 10000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('no answer on the pipe')), timeout);
    stream.on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl >= 0) { clearTimeout(timer); resolve(text.slice(0, nl).trim()); }
    });
  });
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));

/** Stops a child and what it started (the program's web and network processes), by pid. */
async function stopChild(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const descendants = tree(child.pid).slice(1);
  const done = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
  await done;
  clearTimeout(timer);
  for (const pid of descendants) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  }
  const end = Date.now() + 3000;
  while (descendants.some((pid) => { try { return alive(pid); } catch { return false; } })) {
    if (Date.now() > end) {
      for (const pid of descendants) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
      break;
    }
    await sleep(50);
  }
}

/** The desktop: Xvfb, openbox, xcompmgr, a session bus and an unlocked keyring. */
export async function startDesktop({ width = 1280, height = 800, compositor = true, keyring = true } = {}) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'mv-e2e-'));
  const dirs = {
    home,
    data: path.join(home, '.local/share'),
    state: path.join(home, '.local/state'),
    config: path.join(home, '.config'),
    cache: path.join(home, '.cache'),
    runtime: path.join(home, 'run'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  const children = [];
  const xvfb = startDaemon('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '+extension', 'RANDR'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  children.push(xvfb);
  const display = ':' + (await readLineFrom(xvfb.stdio[3]));
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    USER: process.env.USER || 'root',
    DISPLAY: display,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    LANG: 'C.UTF-8',
    MESA_SHADER_CACHE_DISABLE: 'true',  // nothing of the GL driver's outlives the test's HOME
  };
  const bus = startDaemon('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=3'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], env });
  children.push(bus);
  env.DBUS_SESSION_BUS_ADDRESS = await readLineFrom(bus.stdio[3]);
  const wm = startDaemon('openbox', ['--sm-disable'], { env });
  children.push(wm);
  await waitFor(async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout.includes('window id'),
    { what: 'the window manager' });
  if (compositor) children.push(startDaemon('xcompmgr', [], { env }));
  if (keyring) {
    const kr = startDaemon('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
      { stdio: ['pipe', 'ignore', 'pipe'], env });
    kr.stdin.end('e2e-password');
    children.push(kr);
    await waitFor(async () => {
      const r = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env });
      return r.stdout.includes('true');
    }, { what: 'the keyring' });
  }
  const desktop = {
    display, env, dirs, children,
    async x(cmd, ...args) { return (await run(cmd, args, { env, maxBuffer: 64 << 20 })).stdout; },
    /** Saves the composited screen as a PNG. */
    async screenshot(file) { await run(OVERLAY_SHOT, [file], { env }); return file; },
    async stop() {
      for (const c of [...children].reverse()) await stopChild(c);
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
  return desktop;
}

/** Talks to a test build's script socket: one JSON line out, one back. */
export class ScriptSocket {
  constructor(socketPath) { this.socketPath = socketPath; this.queue = Promise.resolve(); }
  async connect() {
    this.sock = await new Promise((resolve, reject) => {
      const s = net.createConnection(this.socketPath, () => resolve(s));
      s.once('error', reject);
    });
    this.buffer = '';
    this.waiters = [];
    // A program that ends or restarts answers nothing more: pending calls fail instead of hanging.
    this.closed = new Promise((r) => this.sock.once('close', r));
    this.closed.then(() => { for (const w of this.waiters.splice(0)) w({ ok: false, error: 'the script socket closed' }); });
    this.sock.on('data', (d) => {
      this.buffer += d;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        this.waiters.shift()?.(JSON.parse(line));
      }
    });
  }
  /** Runs script (the body of an async function) in a window; resolves its value or throws its error. */
  eval(window, script) {
    const answer = new Promise((resolve) => this.waiters.push(resolve));
    this.sock.write(JSON.stringify({ window, script }) + '\n');
    return answer.then((r) => { if (!r.ok) throw new Error(r.error); return r.value; });
  }
  close() { this.sock?.destroy(); }
}

/** Connects to the program's script socket and waits until every page in waitPages answers. */
async function attachScript(socketPath, waitPages) {
  const script = await waitFor(async () => {
    const s = new ScriptSocket(socketPath);
    try { await s.connect(); return s; } catch { s.close(); return null; }
  }, { what: 'the script socket', timeout: 20000 });
  for (const w of waitPages) {
    await waitFor(async () => (await script.eval(w, 'return document.readyState === "complete";')) === true,
      { what: `the ${w} page`, timeout: 20000 });
  }
  return script;
}

/**
 * Starts the program on a desktop and waits until every page answers on the script socket.
 * program: the file to run (the test build's by default). After the program restarts itself
 * (same pid, new image), reattach() talks to the new image.
 */
export async function startProgram(desktop, { extraEnv = {}, waitPages = ['pet', 'visitor', 'bind', 'settings'], program = PROGRAM } = {}) {
  const env = { ...desktop.env, ...extraEnv };
  const proc = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.output = '';
  proc.stdout.on('data', (d) => { proc.output += d; });
  proc.stderr.on('data', (d) => { proc.output += d; });
  proc.exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
  desktop.children.push(proc);
  const socketPath = path.join(desktop.dirs.runtime, `${APP_ID}.test`);
  await waitFor(() => existsSync(socketPath), { what: 'the script socket', timeout: 20000 });
  const handle = {
    proc, env,
    script: await attachScript(socketPath, waitPages),
    eval(w, s) { return this.script.eval(w, s); },
    /** Waits for the old image's socket to close, then attaches to the new image. */
    async reattach({ timeout = 60000 } = {}) {
      let timer;
      const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('the program did not restart')), timeout); });
      try { await Promise.race([this.script.closed, late]); } finally { clearTimeout(timer); }
      this.script.close();
      this.script = await attachScript(socketPath, waitPages);
    },
    logPath: path.join(desktop.dirs.state, APP_ID, 'pet.log'),
    readLog() { try { return readFileSync(this.logPath, 'utf8'); } catch { return ''; } },
    async stop() { this.script.close(); await stopChild(proc); },
  };
  return handle;
}

/** X windows of a process with their title, mapped state and geometry (tests may read titles). */
export async function windowsOf(desktop, pid) {
  let ids = [];
  try {
    ids = (await desktop.x('xdotool', 'search', '--all', '--pid', String(pid))).split('\n').filter(Boolean);
  } catch { return []; }
  const out = [];
  for (const id of ids) {
    try {
      const info = await desktop.x('xwininfo', '-id', id);
      const name = (await desktop.x('xprop', '-id', id, '-notype', '_NET_WM_NAME')).match(/= "(.*)"/)?.[1];
      out.push({
        id: Number(id),
        name,
        mapped: /Map State: IsViewable/.test(info),
        width: Number(info.match(/Width: (\d+)/)[1]),
        height: Number(info.match(/Height: (\d+)/)[1]),
        depth: Number(info.match(/Depth: (\d+)/)[1]),
        x: Number(info.match(/Absolute upper-left X:\s+(-?\d+)/)[1]),
        y: Number(info.match(/Absolute upper-left Y:\s+(-?\d+)/)[1]),
      });
    } catch { /* the window went away */ }
  }
  return out.filter((w) => w.name !== undefined);
}

/** Reads one X property of a window as xprop prints it. */
export async function xprop(desktop, id, prop) {
  return desktop.x('xprop', '-id', String(id), prop);
}
