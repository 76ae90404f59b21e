// The service request command in the real program against the fake service over verified TLS:
// the path, method and body rules in their order, the headers as the service sees them, any
// status resolved, bytes that are not UTF-8 replaced, and the total time limit on a silent
// server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, APP_ID, BUILD_DIR } from './harness.js';
import { serverCertificate, startFakeService } from './fake-service/server.js';

const SERVICE_ORIGIN = process.env.MV_E2E_SERVICE_ORIGIN || 'https://localhost:47443';
const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
const NATIVE = 'const { native } = await import("/js/native.js");';
const TOKEN = 'ab'.repeat(32);
const OURS = new Set(['content-type', 'x-installation-id', 'cache-control', 'token']);

// Settles the command in the settings page and hands back how it settled.
function apiCall(program, method, apiPath, body = null) {
  const args = JSON.stringify([method, apiPath, body]);
  return program.eval('settings', `${NATIVE}
    try { return { ok: true, value: await native.apiCall(...${args}) }; }
    catch (error) { return { ok: false, error }; }`);
}

const pathOfLength = (n, tag) => {
  const head = `/api/desktopPet/sync?probe=${tag}&pad=`;
  return head + 'x'.repeat(n - head.length);
};

test('the service request command', async (t) => {
  const { port } = new URL(SERVICE_ORIGIN);
  const fake = await startFakeService({ ...serverCertificate(CA_DIR), port: Number(port), origin: SERVICE_ORIGIN });
  t.after(() => fake.close());
  const { service } = fake;
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  t.after(() => program.stop());
  const idFile = path.join(desktop.dirs.data, APP_ID, 'installation-id');
  const sentTo = (tag) => service.requests.filter((r) => r.path.includes(`probe=${tag}`));

  await t.test('paths are checked first, with inclusive limits', async () => {
    const cases = [
      ['/api/desktopPet/?probe=root', true],
      ['/api/desktopPet', false],
      ['/api/desktopPet/sync?probe=dots&a=..', false],
      [pathOfLength(1200, 'p1200'), true],
      [pathOfLength(1201, 'p1201'), false],
    ];
    for (const [apiPath, ok] of cases) {
      const before = service.requests.length;
      const r = await apiCall(program, 'GET', apiPath);
      assert.equal(r.ok, ok, `${apiPath.slice(0, 40)} (${apiPath.length} bytes)`);
      if (!ok) {
        assert.equal(r.error, '接口地址不对');
        assert.equal(service.requests.length, before, 'nothing was sent');
      }
    }
    assert.equal(sentTo('p1200')[0].path.length, 1200);
  });

  await t.test('headers in order, the token only while one is stored', async () => {
    const id = await program.eval('settings', `${NATIVE} return await native.installationId();`);
    assert.equal(readFileSync(idFile, 'utf8'), id);
    for (const [tag, token] of [['untokened', null], ['tokened', TOKEN]]) {
      if (token) await program.eval('settings', `${NATIVE} await native.tokenSet(${JSON.stringify(token)}); return true;`);
      else await program.eval('settings', `${NATIVE} await native.tokenClear(); return true;`);
      const r = await apiCall(program, 'GET', `/api/desktopPet/sync?probe=${tag}`);
      assert.ok(r.ok, r.error);
      const { headers } = sentTo(tag)[0];
      const expected = [['Content-Type', 'application/json'], ['x-installation-id', id], ['Cache-Control', 'no-store']];
      if (token) expected.push(['token', token]);
      assert.deepEqual(headers.filter(([n]) => OURS.has(n.toLowerCase())), expected);
      assert.equal(headers.find(([n]) => n.toLowerCase() === 'user-agent')[1], 'MivoraDesktopPet/1.0.9');
    }
    await program.eval('settings', `${NATIVE} await native.tokenClear(); return true;`);
  });

  await t.test('the method is judged only after the id file exists', async () => {
    rmSync(idFile);
    for (const method of ['get', 'PUT']) {
      const r = await apiCall(program, method, '/api/desktopPet/sync?probe=method');
      assert.deepEqual(r, { ok: false, error: '请求方式不对' });
    }
    assert.ok(existsSync(idFile));
    assert.equal(sentTo('method').length, 0);
  });

  await t.test('bodies up to 65536 bytes go out byte for byte', async () => {
    const largest = JSON.stringify('猫'.repeat(21844));
    assert.equal(Buffer.byteLength(largest), 65534);
    const full = largest.slice(0, -1) + 'yy"';
    assert.equal(Buffer.byteLength(full), 65536);
    const sent = await apiCall(program, 'POST', '/api/desktopPet/act?probe=big', full);
    assert.ok(sent.ok, sent.error);
    assert.equal(sentTo('big')[0].body, full);
    const tooBig = await apiCall(program, 'POST', '/api/desktopPet/act?probe=big2', full.slice(0, -1) + 'z"');
    assert.deepEqual(tooBig, { ok: false, error: '请求太大' });
    assert.equal(sentTo('big2').length, 0);
    const getWithBody = await apiCall(program, 'GET', '/api/desktopPet/sync?probe=getbody', '{"a":1}');
    assert.ok(getWithBody.ok);
    assert.equal(sentTo('getbody')[0].body, '{"a":1}');
  });

  // Scripted replies go to an endpoint the program never calls by itself.
  const SCRIPTED = 'trip/message';
  await t.test('any status resolves; broken bytes become U+FFFD', async () => {
    service.script(SCRIPTED, { status: 500, body: '<html><body>维护中</body></html>', contentType: 'text/html' });
    assert.deepEqual(await apiCall(program, 'POST', `/api/desktopPet/${SCRIPTED}?probe=500`, '{}'),
      { ok: true, value: { status: 500, body: '<html><body>维护中</body></html>' } });
    service.script(SCRIPTED, { bodyBase64: Buffer.from([0x7b, 0xff, 0x7d]).toString('base64') });
    assert.deepEqual(await apiCall(program, 'POST', `/api/desktopPet/${SCRIPTED}?probe=ff`, '{}'),
      { ok: true, value: { status: 200, body: '{\uFFFD}' } });
  });

  await t.test('a silent server is given up after 20 s', async () => {
    service.script(SCRIPTED, { delayMs: 25000, body: '{}' });
    const started = Date.now();
    const r = await apiCall(program, 'POST', `/api/desktopPet/${SCRIPTED}?probe=silent`, '{}');
    t.diagnostic(`rejected after ${Date.now() - started} ms`);
    assert.deepEqual(r, { ok: false, error: '网络不太好，稍后再试' });
  });
});
