// Playing with the pet and its visits on a real desktop, bound to the fake service: a right click
// opens the interaction menu, its items, the ball and stroking with the mouse send acts, an outing walks the
// pet off the screen, leaves a note and is recalled by a click on it, a visitor from a later sync
// walks in beside the pet, and a revoked session brings an outing pet home.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, windowsOf, waitFor, sleep, PROGRAM, BUILD_DIR } from './harness.js';
import { DEMO_SPRITE } from './fake-service/visits.js';
import { SPRITE_PATH } from './fake-service/service.js';
import { NATIVE, VISITOR_TITLE, js, fakeServiceFor, pointerOn } from './visit-setup.js';

const skip = existsSync(PROGRAM) ? false : `no test build at ${PROGRAM}`;

test('menu, acts, stroking, a visitor and outings', { skip, timeout: 240000 }, async (t) => {
  const service = await fakeServiceFor(t);
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const app = await startProgram(desktop);
  t.after(() => app.stop());

  const { xdo, clickAt, settle } = pointerOn(desktop);
  const debug = () => app.eval('pet', 'return globalThis.__petDebug();');
  const inPet = (script) => app.eval('pet', script);
  const shown = (id) => inPet(`const e = document.getElementById(${js(id)}); return e.hidden ? null : e.textContent;`);
  const acts = () => service.requestsTo('act').map((r) => JSON.parse(r.body));
  // The screen centre of an element of the pet page.
  const centreOf = async (selector) => {
    const p = await debug();
    const r = await inPet(`const r = document.querySelector(${js(selector)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    return { x: p.x + r.x, y: p.y + r.y };
  };
  // The middle of the pet's body on screen (medium size: a 128 x 112 box at the window's bottom).
  const petMiddle = async () => {
    const p = await debug();
    return { x: p.x + 130, y: p.y + 240 };
  };
  const menuFromRightClick = async () => {
    const m = await petMiddle();
    await clickAt(m.x, m.y, 3);
    return inPet('return [...document.querySelectorAll("#card [data-m]")].map((e) => e.getAttribute("data-m"));');
  };

  // Visits of the last hours come with the first sync after binding and are not walked in.
  service.visits.addVisitors([{ kind: 'home', visitor: { user_id: 1, nickname: '早来的' } }]);
  const { token } = service.setToken();
  await inPet(`${NATIVE} await native.tokenSet(${js(token)}); await native.closeWindow('bind');
    await native.emit('desktop-bound', null); return true;`);
  await waitFor(() => service.requestsTo('sync').length > 0, { what: 'the first sync', timeout: 20000 });
  await waitFor(async () => (await debug()).mode === 'idle', { what: 'the pet idle', timeout: 20000 });

  await t.test('a right click opens the menu; its pet and feed items send acts', async () => {
    assert.deepEqual(await menuFromRightClick(), ['pet', 'feed', 'ball', 'settings', 'trip', 'quiet']);
    const feed = await centreOf('#card [data-m="feed"]');
    await clickAt(feed.x, feed.y);
    await waitFor(() => acts().length === 1, { what: 'the feed act' });
    assert.equal(acts()[0].action, 'feed');
    assert.match(acts()[0].client_action_id, /^desk-[0-9a-z]+-[0-9a-z]{1,8}$/);
    await waitFor(async () => (await shown('bubble')) === '吃饱一点啦', { what: 'the effect text' });
  });

  await t.test('a thrown ball is fetched and brought back: a play act', async () => {
    await menuFromRightClick();
    const ball = await centreOf('#card [data-m="ball"]');
    await clickAt(ball.x, ball.y);
    await xdo('mousemove', 10, 10);
    assert.equal((await debug()).mode, 'fetch');
    await waitFor(() => acts().some((a) => a.action === 'play'), { what: 'the play act', timeout: 20000 });
    assert.notEqual((await debug()).mode, 'fetch');
  });

  await t.test('strokes over the pet show hearts and go out as one act 10 s later', async () => {
    const m = await petMiddle();
    await xdo('mousemove', m.x, m.y);
    await settle();
    const before = acts().length;
    for (let i = 0; i < 10; i += 1) {
      await xdo('mousemove', m.x + (i % 2 === 0 ? 20 : -20), m.y);
      await sleep(60);
    }
    assert.equal(await inPet('return document.getElementById("mark").textContent;'), '♥ ♥');
    await sleep(3000);
    assert.equal(acts().length, before, 'nothing sent while the strokes may go on');
    await waitFor(() => acts().length > before, { what: 'the stroke act', timeout: 12000 });
    const sent = acts().at(-1);
    assert.equal(sent.action, 'pet');
    assert.ok(sent.touch_count >= 1 && sent.touch_count <= 2, `touch count ${sent.touch_count}`);
    await xdo('mousemove', 10, 10);
  });

  await t.test('an outing: friends card, walking off, the note, recall and the report', async () => {
    await menuFromRightClick();
    const trip = await centreOf('#card [data-m="trip"]');
    await clickAt(trip.x, trip.y);
    await waitFor(async () => (await shown('card'))?.includes('今天还能去 3 次'), { what: 'the friends card' });
    const go = await centreOf('#card [data-trip="201"]');
    await clickAt(go.x, go.y);
    await waitFor(async () => (await debug()).mode === 'away', { what: 'the pet away', timeout: 20000 });
    assert.deepEqual(JSON.parse(service.requestsTo('trip/start')[0].body), { host_pet_id: 201 });
    assert.match(await shown('bubble'), /^🎒去可可家了在 TA 的电脑上玩 · \d\d:\d\d 回来叫它回家$/);
    await desktop.screenshot(path.join(BUILD_DIR, 'play-away-shot.png'));

    const note = await centreOf('#bubble');
    await clickAt(note.x, note.y);
    await waitFor(async () => (await debug()).mode !== 'away', { what: 'the pet home', timeout: 20000 });
    assert.equal(service.requestsTo('trip/recall').length, 1);
    await waitFor(async () => (await shown('bubble'))?.startsWith('🏠被叫回来啦'), { what: 'the report' });
  });

  await t.test('a visitor of a later sync walks in beside the pet', async () => {
    assert.ok(!(await windowsOf(desktop, app.proc.pid)).find((w) => w.name === VISITOR_TITLE).mapped, 'the first sync walked nobody in');
    service.visits.addVisitors([{
      kind: 'page', target_pet_name: '团子', visitor: { user_id: 2, nickname: '小米', avatar: '' },
      // A sheet from the fake's picture host, cut by a manifest.
      pet: { pet_id: 302, name: '豆豆', sprite: { ...DEMO_SPRITE, url: `${service.origin}${SPRITE_PATH}g302.png` }, equipped: {} },
    }]);
    const visitorWin = await waitFor(async () => (await windowsOf(desktop, app.proc.pid)).find((w) => w.name === VISITOR_TITLE && w.mapped),
      { what: 'the visitor window', timeout: 20000 });
    assert.ok(visitorWin);
    await waitFor(async () => (await app.eval('visitor', 'return globalThis.__visitorDebug().phase;')) === 'stay', { what: 'the arrival', timeout: 20000 });
    assert.ok(service.pictureRequests.includes(`${SPRITE_PATH}g302.png`), 'the guest\'s sheet came from the picture host');
    assert.ok(await app.eval('visitor', 'return document.querySelectorAll("#tags .vtag:not(.avatar)").length === 1;'), 'drawn, with a name tag');
    const pet = await debug();
    const stand = await app.eval('visitor', 'return globalThis.__visitorDebug();');
    assert.ok(Math.abs(stand.x + 150 - (pet.x + 130)) < 300, 'beside the pet');
    await desktop.screenshot(path.join(BUILD_DIR, 'play-visitor-shot.png'));
  });

  await t.test('a revoked session brings an outing pet home', async () => {
    service.visits.setTrip({ state: 'away', ends_at: Math.floor(Date.now() / 1000) + 600, host_pet_name: '布丁', mode: 'app' });
    await waitFor(async () => (await debug()).mode === 'away', { what: 'the pet away', timeout: 20000 });
    service.revoke();
    await waitFor(async () => (await debug()).mode !== 'away', { what: 'the pet home', timeout: 20000 });
    assert.match(await shown('bubble'), /已解除绑定/);
  });
});
