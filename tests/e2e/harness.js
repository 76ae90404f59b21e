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

/** A CMake cache setting of the build under test, e.g. the site origin it was configured with. */
export function buildSetting(name) {
  const cache = readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  return cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'))?.[1];
}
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

// Every process the harness starts, until it has exited. A test file that is stopped from
// outside (the runner's time limit sends SIGTERM) or ends without its clean-up hooks kills
// them on the way out, so no X server, bus or program outlives the file.
const started = new Set();
const OUTPUT_KEEP = 16384;

function killStarted() {
  for (const child of started) {
    for (const pid of tree(child.pid).reverse()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
  started.clear();
}
process.once('exit', killStarted);
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.once(signal, () => {
    process.stderr.write(`e2e: ${signal}, stopping the processes this file started\n`);
    process.exit(1);
  });
}

/** Starts a child that the harness owns; its stdout and stderr are kept (the tail) for failure reports. */
function track(child, name, keepChars = OUTPUT_KEEP) {
  child.name = name;
  child.output = '';
  const keep = (d) => { child.output = (child.output + d).slice(-keepChars); };
  child.stdout?.on('data', keep);
  child.stderr?.on('data', keep);
  child.exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  started.add(child);
  child.once('exit', () => started.delete(child));
  return child;
}

function startDaemon(cmd, args, opts = {}) {
  return track(spawn(cmd, args, { stdio: opts.stdio || ['ignore', 'pipe', 'pipe'], env: opts.env, detached: false }), cmd);
}

const hasExited = (child) => child.exitCode !== null || child.signalCode !== null;

/** Why a daemon is of no use any more, with its own words: the centre of every set-up failure report. */
function daemonReport(child) {
  const how = child.signalCode ? `was killed by ${child.signalCode}` : `exited with code ${child.exitCode}`;
  const output = child.output.trim();
  return `${child.name} ${how}${output ? `; its output:\n${output}` : ' without output'}`;
}

/** Reads what a child writes on an extra pipe until a newline (Xvfb -displayfd, dbus --print-address). */
function readLineFrom(child, fd, timeout = 10000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const fail = (why) => { clearTimeout(timer); reject(new Error(why)); };
    const timer = setTimeout(() => fail(`${child.name} gave no answer on its pipe within ${timeout} ms; its output:\n${child.output.trim()}`), timeout);
    child.once('exit', () => setImmediate(() => fail(daemonReport(child))));
    child.stdio[fd].on('data', (d) => {
      text += d;
      const nl = text.indexOf('\n');
      if (nl >= 0) { clearTimeout(timer); resolve(text.slice(0, nl).trim()); }
    });
  });
}

/** Waits until check() holds; fails at once, with the daemon's output, when the daemon exits first. */
async function daemonReady(child, check, what, timeout = 10000) {
  await waitFor(async () => {
    if (hasExited(child)) return true;
    return check();
  }, { what, timeout });
  if (hasExited(child)) throw new Error(daemonReport(child));
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));

/** True while the process exists and is not a zombie (tests check that nothing outlives them). */
export function isAlive(pid) {
  try { return alive(pid); } catch { return false; }
}

/** Stops a child and what it started (the program's web and network processes), by pid. */
async function stopChild(child, signal = 'SIGTERM') {
  if (!child || hasExited(child)) return;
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
  while (descendants.some(isAlive)) {
    if (Date.now() > end) {
      for (const pid of descendants) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
      break;
    }
    await sleep(50);
  }
}

async function stopAll(children, home) {
  for (const c of [...children].reverse()) await stopChild(c);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

/**
 * The desktop: Xvfb, openbox, xcompmgr, a session bus and an unlocked keyring. When any of it
 * fails to come up, everything already started is stopped and the error carries the failing
 * daemon's own output (and, for the harness's own test, `pids` and `home`).
 */
export async function startDesktop({ width = 1280, height = 800, compositor = true, keyring = true,
  windowManager = ['openbox', '--sm-disable'] } = {}) {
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
  try {
    return await setUpDesktop({ width, height, compositor, keyring, windowManager, dirs, children });
  } catch (error) {
    const pids = children.map((c) => c.pid);
    await stopAll(children, home);
    const failure = new Error(`the test desktop could not be set up: ${error.message}`);
    Object.assign(failure, { pids, home });
    throw failure;
  }
}

async function setUpDesktop({ width, height, compositor, keyring, windowManager, dirs, children }) {
  const xvfb = startDaemon('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset', '+extension', 'RANDR'],
    { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
  children.push(xvfb);
  const display = ':' + (await readLineFrom(xvfb, 3));
  const env = {
    PATH: process.env.PATH,
    HOME: dirs.home,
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
  // The server names its display once it listens; its first clients still failed now and then to
  // open it on a loaded machine, so it must answer a client before any of ours starts.
  await daemonReady(xvfb, async () => (await run('xdpyinfo', [], { env: { PATH: env.PATH, DISPLAY: display } })).stdout.includes('screen #0'),
    `the X server on ${display}`);
  const bus = startDaemon('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=3'],
    { stdio: ['ignore', 'pipe', 'pipe', 'pipe'], env });
  children.push(bus);
  env.DBUS_SESSION_BUS_ADDRESS = await readLineFrom(bus, 3);
  const wm = startDaemon(windowManager[0], windowManager.slice(1), { env });
  children.push(wm);
  await daemonReady(wm, async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout.includes('window id'),
    'the window manager');
  if (compositor) children.push(startDaemon('xcompmgr', [], { env }));
  if (keyring) {
    const kr = startDaemon('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
      { stdio: ['pipe', 'pipe', 'pipe'], env });
    kr.stdin.end('e2e-password');
    children.push(kr);
    await daemonReady(kr, async () => {
      const r = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env });
      return r.stdout.includes('true');
    }, 'the keyring');
  }
  return {
    display, env, dirs, children,
    async x(cmd, ...args) { return (await run(cmd, args, { env, maxBuffer: 64 << 20 })).stdout; },
    /** Saves the composited screen as a PNG. */
    async screenshot(file) { await run(OVERLAY_SHOT, [file], { env }); return file; },
    stop: () => stopAll(children, dirs.home),
  };
}

/** Talks to a test build's script socket: one JSON line out, one back. */
// Longer than any call a test makes on purpose (a silent service is given up after 20 s).
const EVAL_LIMIT_MS = 90_000;

export class ScriptSocket {
  constructor(socketPath) { this.socketPath = socketPath; }
  async connect() {
    this.sock = await new Promise((resolve, reject) => {
      const s = net.createConnection(this.socketPath, () => resolve(s));
      s.once('error', reject);
    });
    this.buffer = '';
    this.waiters = [];
    // A reset after the connect is reported by 'close'; left unheard it would end the test file.
    this.sock.on('error', () => {});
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
  get isClosed() { return Boolean(this.sock?.destroyed); }
  /** Runs script (the body of an async function) in a window; resolves its value or throws its error. */
  eval(window, script) {
    if (this.isClosed) return Promise.reject(new Error('the script socket closed'));
    let timer;
    const answer = new Promise((resolve) => {
      this.waiters.push(resolve);
      // Answers come in order, so one that never comes would hold every later call: give up on
      // the connection instead, and the calls fail at once with the reason.
      timer = setTimeout(() => {
        for (const w of this.waiters.splice(0)) w({ ok: false, error: `no answer from the ${window} window within ${EVAL_LIMIT_MS / 1000} s` });
        this.sock.destroy();
      }, EVAL_LIMIT_MS);
    });
    this.sock.write(JSON.stringify({ window, script }) + '\n');
    return answer.then((r) => { clearTimeout(timer); if (!r.ok) throw new Error(r.error); return r.value; });
  }
  close() { this.sock?.destroy(); }
}

async function connectScript(socketPath) {
  return waitFor(async () => {
    const s = new ScriptSocket(socketPath);
    try { await s.connect(); return s; } catch { s.close(); return null; }
  }, { what: 'the script socket', timeout: 20000 });
}

/**
 * Connects to the program's script socket and waits until every page in waitPages answers.
 * A connection that closes meanwhile is made again: during a restart the old image's listener
 * can take a connection just before the exec closes it.
 */
async function attachScript(socketPath, waitPages) {
  let script = await connectScript(socketPath);
  try {
    for (const w of waitPages) {
      await waitFor(async () => {
        if (script.isClosed) script = await connectScript(socketPath);
        return (await script.eval(w, 'return document.readyState === "complete";')) === true;
      }, { what: `the ${w} page`, timeout: 20000 });
    }
  } catch (error) {
    script.close();
    throw error;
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
  // The whole output is kept: tests read the program's own lines from it.
  const proc = track(spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] }), 'the program', Infinity);
  desktop.children.push(proc);
  const socketPath = path.join(desktop.dirs.runtime, `${APP_ID}.test`);
  let script;
  try {
    await daemonReady(proc, () => existsSync(socketPath), 'the script socket', 20000);
    script = await attachScript(socketPath, waitPages);
  } catch (error) {
    // The desktop's stop (the test's clean-up) stops the program; the report needs its words.
    throw new Error(`${error.message}\nthe program's output:\n${proc.output.trim()}`);
  }
  const handle = {
    proc, env, script,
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
