// The service request command on the desktop's network: it takes the proxy the desktop's
// settings name (as the pages' own loads do) and connects directly where they say so, never
// through a proxy variable of its own; a reply over the cap fails like a broken connection;
// silent requests do not hold up a later one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { promisify } from 'node:util';
import { rmSync } from 'node:fs';
import { startDesktop, startProgram, waitFor, APP_ID, BUILD_DIR } from './harness.js';
import { serverCertificate, startFakeService } from './fake-service/server.js';

const run = promisify(execFile);
const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';
const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
const NATIVE = 'const { native } = await import("/js/native.js");';
const SCRIPTED = 'trip/message';
const REPLY_CAP = 4 * 1024 * 1024;

function apiCall(program, method, apiPath, body = null) {
  const args = JSON.stringify([method, apiPath, body]);
  return program.eval('settings', `${NATIVE}
    try { const v = await native.apiCall(...${args}); return { ok: true, status: v.status, length: v.body.length }; }
    catch (error) { return { ok: false, error }; }`);
}

// An HTTP proxy that tunnels CONNECT requests and remembers where each went.
async function startConnectProxy() {
  const targets = [];
  const sockets = new Set();
  const server = net.createServer((client) => {
    sockets.add(client);
    client.on('error', () => {});
    client.on('close', () => sockets.delete(client));
    let head = '';
    const onData = (chunk) => {
      head += chunk.toString('latin1');
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      client.off('data', onData);
      const [method, target] = head.split(' ');
      targets.push(`${method} ${target}`);
      const [host, port] = target.split(':');
      const upstream = net.createConnection(Number(port), host === 'localhost' ? '127.0.0.1' : host, () => {
        client.write('HTTP/1.1 200 Connection established\r\n\r\n');
        const rest = Buffer.from(head.slice(end + 4), 'latin1');
        if (rest.length) upstream.write(rest);
        client.pipe(upstream).pipe(client);
      });
      sockets.add(upstream);
      upstream.on('error', () => client.destroy());
      upstream.on('close', () => sockets.delete(upstream));
    };
    client.on('data', onData);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, targets, close: () => { for (const s of sockets) s.destroy(); server.close(); } };
}

// The desktop's proxy settings as GNOME keeps them, in a settings file of the test's HOME.
async function setDesktopProxy(desktop, { port, ignoreHosts }) {
  const env = { ...desktop.env, GSETTINGS_BACKEND: 'keyfile' };
  const set = (schema, key, value) => run('gsettings', ['set', schema, key, value], { env });
  await set('org.gnome.system.proxy', 'mode', 'manual');
  await set('org.gnome.system.proxy.https', 'host', '127.0.0.1');
  await set('org.gnome.system.proxy.https', 'port', String(port));
  await set('org.gnome.system.proxy', 'ignore-hosts', JSON.stringify(ignoreHosts).replaceAll('"', "'"));
}

// The settings page, loaded: the empty page before it also reads as complete.
async function startWithSettingsPage(desktop, extraEnv) {
  rmSync(path.join(desktop.dirs.runtime, `${APP_ID}.test`), { force: true });  // an earlier run's
  const program = await startProgram(desktop, { extraEnv, waitPages: [] });
  await waitFor(async () => (await program.eval('settings',
    'return location.protocol !== "about:" && document.readyState === "complete";')) === true,
  { what: 'the settings page', timeout: 20000 });
  return program;
}

test('the service request command on the desktop network', { timeout: 240000 }, async (t) => {
  const { port, hostname: host } = new URL(SERVICE_ORIGIN);
  const fake = await startFakeService({ ...serverCertificate(CA_DIR), port: Number(port), origin: SERVICE_ORIGIN });
  t.after(() => fake.close());
  const { service } = fake;
  const desktopProxy = await startConnectProxy();
  t.after(() => desktopProxy.close());
  const variableProxy = await startConnectProxy();
  t.after(() => variableProxy.close());
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  // A GNOME desktop reading its settings from the file; proxy variables that point elsewhere.
  const extraEnv = {
    XDG_CURRENT_DESKTOP: 'GNOME',
    GSETTINGS_BACKEND: 'keyfile',
    https_proxy: `http://127.0.0.1:${variableProxy.port}`,
    HTTPS_PROXY: `http://127.0.0.1:${variableProxy.port}`,
  };
  const sentTo = (tag) => service.requests.filter((r) => r.path.includes(`probe=${tag}`)).length;

  await t.test('requests take the proxy the desktop names', async () => {
    await setDesktopProxy(desktop, { port: desktopProxy.port, ignoreHosts: [] });
    const program = await startWithSettingsPage(desktop, extraEnv);
    t.after(() => program.stop());
    const reply = await apiCall(program, 'GET', '/api/desktopPet/?probe=proxied');
    assert.equal(reply.ok, true, JSON.stringify(reply));
    // The page may have made requests of its own by now: every one went through the proxy.
    assert.ok(desktopProxy.targets.length >= 1);
    for (const target of desktopProxy.targets) assert.equal(target, `CONNECT ${host}:${port}`);
    assert.deepEqual(variableProxy.targets, []);
    assert.equal(sentTo('proxied'), 1);
    await program.stop();
  });

  await t.test('a host the desktop exempts is reached directly, not through a proxy variable', async () => {
    desktopProxy.targets.length = 0;
    await setDesktopProxy(desktop, { port: desktopProxy.port, ignoreHosts: [host] });
    const program = await startWithSettingsPage(desktop, extraEnv);
    t.after(() => program.stop());
    const reply = await apiCall(program, 'GET', '/api/desktopPet/?probe=direct');
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.deepEqual(desktopProxy.targets, []);
    assert.deepEqual(variableProxy.targets, []);
    assert.equal(sentTo('direct'), 1);

    // The same program for the remaining checks: the reply cap and requests in parallel.
    service.script(SCRIPTED, { body: 'x'.repeat(REPLY_CAP) });
    assert.deepEqual(await apiCall(program, 'POST', `/api/desktopPet/${SCRIPTED}?probe=cap`, '{}'),
      { ok: true, status: 200, length: REPLY_CAP });
    service.script(SCRIPTED, { body: 'x'.repeat(REPLY_CAP + 1) });
    assert.deepEqual(await apiCall(program, 'POST', `/api/desktopPet/${SCRIPTED}?probe=over`, '{}'),
      { ok: false, error: '网络不太好，稍后再试' });

    // Six silent requests in flight; a seventh is answered at once, not after theirs.
    for (let i = 0; i < 6; i++) service.script(SCRIPTED, { delayMs: 15000, body: '{}' });
    await program.eval('settings', `${NATIVE}
      window.__silentDone = false;
      Promise.allSettled(Array.from({ length: 6 }, () =>
        native.apiCall('POST', '/api/desktopPet/${SCRIPTED}?probe=silent', '{}')))
        .then(() => { window.__silentDone = true; });
      return true;`);
    await waitFor(() => sentTo('silent') === 6, { what: 'six silent requests at the service' });
    const quick = await apiCall(program, 'GET', '/api/desktopPet/?probe=quick');
    assert.equal(quick.ok, true);
    assert.equal(await program.eval('settings', 'return window.__silentDone;'), false,
      'the quick request was answered while the silent ones still waited');
  });
});
