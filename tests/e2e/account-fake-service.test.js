// The fake service itself, over real HTTPS and its control port: what the other end-to-end
// tests rely on when they script replies and read the requests back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { BUILD_DIR } from './harness.js';
import { serverCertificate, startFakeService } from './fake-service/server.js';

const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');

function send(origin, ca, { method = 'GET', path: target, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const request = https.request(`${origin}${target}`, { method, headers, ca }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, bytes: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function control(base, route, body) {
  const response = await fetch(`${base}${route}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return { status: response.status, json: await response.json() };
}

test('the fake service over HTTPS and its control port', async (t) => {
  const fake = await startFakeService(serverCertificate(CA_DIR));
  t.after(() => fake.close());
  const ca = readFileSync(path.join(CA_DIR, 'ca.pem'));
  const origin = `https://127.0.0.1:${new URL(fake.origin).port}`;

  await t.test('records method, path, headers in order and body', async () => {
    const headers = { 'Content-Type': 'application/json', 'x-installation-id': 'i-1', 'Cache-Control': 'no-store' };
    const reply = await send(origin, ca, { method: 'POST', path: '/api/desktopPet/bind/create', headers, body: '{"device":{"name":"甲"}}' });
    assert.equal(reply.status, 200);
    assert.match(JSON.parse(reply.bytes).data.qr_content, new RegExp(`^${fake.origin}/d/pet\\?b=`));
    const { json } = await control(fake.control, '/requests');
    const [recorded] = json.requests;
    assert.deepEqual(recorded.headers.map(([n]) => n).filter((n) => n in headers), Object.keys(headers));
    assert.equal(recorded.body, '{"device":{"name":"甲"}}');
  });

  await t.test('scripted replies go out byte for byte, once, then the default again', async () => {
    assert.equal((await control(fake.control, '/script', { endpoint: 'pet', reply: { status: 500, bodyBase64: Buffer.from([0x3c, 0xff]).toString('base64') } })).status, 200);
    const scripted = await send(origin, ca, { path: '/api/desktopPet/pet' });
    assert.equal(scripted.status, 500);
    assert.deepEqual([...scripted.bytes], [0x3c, 0xff]);
    const after = await send(origin, ca, { path: '/api/desktopPet/pet' });
    assert.equal(JSON.parse(after.bytes).code, -1, 'no token: the session is over');
  });

  await t.test('a binding driven from the control port, and its mistakes refused', async () => {
    const { json } = await control(fake.control, '/bind/confirm', { nickname: '乙' });
    const { data } = JSON.parse((await send(origin, ca, { path: `/api/desktopPet/bind/poll?poll_token=${(await control(fake.control, '/state')).json.tickets[0].poll_token}` })).bytes);
    assert.deepEqual(data, { status: 'confirmed', user: { nickname: '乙' }, token: json.token });
    const session = await send(origin, ca, { path: '/api/desktopPet/session', headers: { token: json.token } });
    assert.equal(JSON.parse(session.bytes).data.user.nickname, '乙', 'the account that confirmed');
    assert.equal((await control(fake.control, '/script', { endpoint: 'nope' })).status, 400);
    assert.equal((await control(fake.control, '/unknown', {})).status, 400);
  });

  await t.test("the demo's order link leads to a page; other paths do not", async () => {
    fake.service.addDemoNotices();
    const { web } = fake.service.notices.find((n) => n.category === 'order');
    const page = await send(origin, ca, { path: new URL(web).pathname });
    assert.equal(page.status, 200);
    assert.match(page.bytes.toString('utf8'), /你的猫粮已发货/);
    for (const other of ['/orders/', '/orders/1/x', '/orders/abc']) assert.equal((await send(origin, ca, { path: other })).status, 404, other);
  });
});
