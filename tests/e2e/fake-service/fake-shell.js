// A stand-in for the program's global script interface, for page modules run under node: the
// commands the account pages and the visitor window use, a keychain of one token, events delivered to every listener,
// and `api_call` answered by a FakeService with the headers the native side would add.

export const FAKE_INSTALLATION_ID = '6f1c2a4e-0000-4000-8000-00000000a001';
export const FAKE_SYSTEM_INFO = { os: 'linux', os_version: '12', app_version: '1.0.9', host_name: '测试电脑' };
const TOKEN_FORMAT = /^[0-9A-Fa-f]{64}$/;
// Kept from before any test mocks the clock: event delivery, reply delays and settling run on real time.
const realSetTimeout = globalThis.setTimeout;
const nextTask = () => new Promise((resolve) => realSetTimeout(resolve, 0));

export class FakeShell {
  /**
   * @param {object} options
   * @param {import('./service.js').FakeService} [options.service] answers `api_call`
   * @param {Record<string, Function>} [options.commands] replaces a command: (args, shell) => value; a throw rejects
   */
  constructor({ service = null, commands = {} } = {}) {
    this.service = service;
    this.overrides = { ...commands };
    this.calls = [];
    this.emitted = [];
    this.listeners = [];
    this.token = null;
    this.autostart = false;
    this.pending = new Set();
  }

  install() {
    globalThis.__mvShell = this;
    return this;
  }

  static uninstall() {
    delete globalThis.__mvShell;
  }

  /** Replaces one command from now on (a throw inside `fn` becomes the rejection). */
  on(cmd, fn) {
    this.overrides[cmd] = fn;
  }

  invoke(cmd, args) {
    this.calls.push([cmd, args]);
    const run = this.overrides[cmd] ?? BUILT_IN[cmd];
    if (!run) return Promise.reject(`未知命令 ${cmd}`);
    return this.track(new Promise((resolve) => resolve(run(args, this))));
  }

  listen(event, handler) {
    const entry = { event, handler };
    this.listeners.push(entry);
    return Promise.resolve(() => {
      this.listeners = this.listeners.filter((e) => e !== entry);
    });
  }

  /** Delivers on a later task, as the program does, to every window's listeners (this one's included). */
  emit(event, payload) {
    this.emitted.push([event, payload === undefined ? null : payload]);
    const delivered = nextTask().then(() => this.deliver(event, payload === undefined ? null : payload));
    this.track(delivered);
    return Promise.resolve(null);
  }

  /** What another window emitting `event` looks like to this page. */
  deliver(event, payload) {
    for (const entry of [...this.listeners]) {
      if (entry.event === event) entry.handler({ event, payload });
    }
  }

  track(promise) {
    this.pending.add(promise);
    const done = () => this.pending.delete(promise);
    promise.then(done, done);
    return promise;
  }

  /** Waits until every command and event in flight (and those they start) has settled. */
  async settle() {
    for (let round = 0; round < 100; round++) {
      await nextTask();
      if (this.pending.size === 0) return;
      await Promise.allSettled([...this.pending]);
    }
    throw new Error('the fake shell never settled');
  }

  callsOf(cmd) {
    return this.calls.filter(([name]) => name === cmd).map(([, args]) => args);
  }

  emittedOf(event) {
    return this.emitted.filter(([name]) => name === event).map(([, payload]) => payload);
  }
}

function apiCall({ method, path, body }, shell) {
  if (!shell.service) throw 'no fake service';
  const headers = [['Content-Type', 'application/json'], ['x-installation-id', FAKE_INSTALLATION_ID], ['Cache-Control', 'no-store']];
  if (shell.token !== null) headers.push(['token', shell.token]);
  const reply = shell.service.handle({ method, path, headers, body });
  const result = { status: reply.status, body: reply.body.toString('utf8') };
  if (reply.delayMs <= 0) return result;
  return new Promise((resolve) => realSetTimeout(() => resolve(result), reply.delayMs));
}

const BUILT_IN = {
  api_call: apiCall,
  installation_id: () => FAKE_INSTALLATION_ID,
  system_info: () => ({ ...FAKE_SYSTEM_INFO }),
  token_get: (_, shell) => shell.token,
  token_set: ({ token }, shell) => {
    if (typeof token !== 'string' || !TOKEN_FORMAT.test(token)) throw '令牌格式不对';
    shell.token = token;
    return null;
  },
  token_clear: (_, shell) => {
    shell.token = null;
    return null;
  },
  qr_svg: ({ text }) => `<svg xmlns="http://www.w3.org/2000/svg" data-text="${text}"></svg>`,
  autostart_get: (_, shell) => shell.autostart,
  autostart_set: ({ enabled }, shell) => {
    shell.autostart = enabled;
    return null;
  },
  open_window: () => null,
  close_window: () => null,
  open_url: () => null,
  debug_log: () => null,
  visitor_move: () => null,
  visitor_show: () => null,
  visitor_hit_rects: () => null,
};
