// The visitor window on a real desktop: guests sent by the pet window walk in beside the pet,
// greet it, take clicks only over themselves, their tags and the card (everything else falls
// through to the window behind), answer the card's actions through the service, walk out and
// leave the window hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, windowsOf, waitFor, sleep, PROGRAM, BUILD_DIR } from './harness.js';
import { DEMO_SPRITE } from './fake-service/visits.js';
import { NATIVE, VISITOR_TITLE, js, fakeServiceFor, pointerOn } from './visit-setup.js';

const skip = existsSync(PROGRAM) ? false : `no test build at ${PROGRAM}`;

const guest = (uid, name, extra = {}) => ({
  key: `k${uid}`, kind: 'page', at: Math.floor(Date.now() / 1000), target_pet_name: '团子',
  visitor: { user_id: uid, nickname: `访客${uid}`, avatar: '' },
  pet: { pet_id: 500 + uid, name, sprite: DEMO_SPRITE, equipped: {} },
  ...extra,
});

test('guests walk in, take clicks only where they are, answer the card and walk out', { skip, timeout: 180000 }, async (t) => {
  const service = await fakeServiceFor(t);
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  // Under everything: records the clicks that fall through.
  const below = spawn('xev', ['-geometry', '1280x800+0+0', '-event', 'button'], { env: desktop.env, stdio: ['ignore', 'pipe', 'ignore'] });
  below.text = '';
  below.stdout.on('data', (d) => { below.text += d; });
  desktop.children.push(below);
  await sleep(500);
  const app = await startProgram(desktop);
  t.after(() => app.stop());

  const { token } = service.setToken();
  await app.eval('pet', `${NATIVE} await native.tokenSet(${js(token)}); await native.closeWindow('bind');
    window.__greets = []; await native.listen('visitor-greet', (p) => window.__greets.push(p)); return true;`);
  const visitorWin = async () => (await windowsOf(desktop, app.proc.pid)).find((w) => w.name === VISITOR_TITLE);
  const fallenThrough = () => (below.text.match(/ButtonPress event/g) || []).length;
  const { xdo, clickAt, settle } = pointerOn(desktop);
  const inVisitor = (script) => app.eval('visitor', script);
  const cardText = () => inVisitor('const c = document.getElementById("vcard"); return c.hidden ? null : c.textContent;');
  // The centre of an element of the visitor page, in screen coordinates.
  const screenCentre = async (win, selector) => {
    const r = await inVisitor(`const r = document.querySelector(${js(selector)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    return { x: win.x + r.x, y: win.y + r.y };
  };

  const area = await app.eval('pet', `${NATIVE} return await native.workArea();`);
  // Right of the middle, with room on its right for the guests.
  const petX = area.x + area.width - 500;
  const stayUntil = Math.floor(Date.now() / 1000) + 5;  // clamped to the 20 s minimum
  const visitors = [
    guest(1, '可可', { kind: 'trip', trip_id: 'T1', stay_until: stayUntil, phrases: ['欢迎常来玩', '路上小心'] }),
    guest(2, '<b>布丁</b>'),
  ];
  service.visits.addGuests([{ trip_id: 'T1', phrases: ['欢迎常来玩', '路上小心'], visitor: { user_id: 1, nickname: '访客1' } }]);
  await app.eval('pet', `${NATIVE} await native.emit('visitor-arrive', ${js({ visitors, area, size: 'medium', petX })}); return true;`);

  const greet = await waitFor(async () => (await app.eval('pet', 'return window.__greets;'))[0], { what: 'the greeting', timeout: 30000 });
  let win = await visitorWin();
  assert.ok(win.mapped, 'shown while guests are here');
  const targetX = petX + 0.55 * 128;
  assert.equal(win.x, Math.round(targetX), 'stopped beside the pet, half a body from its centre');
  assert.equal(win.y + win.height, area.y + area.height, 'standing on the work area\'s bottom');
  assert.equal(greet.x, targetX + 150);
  assert.equal(await inVisitor('return document.querySelectorAll("#tags .vtag").length;'), 2);
  assert.equal(await inVisitor('return document.querySelector(\'#tags .vtag[data-i="1"] b\').textContent;'), '<b>布丁</b>');
  // Both guests are on the canvas, each in its half of the window.
  const inked = await inVisitor(`const c = document.getElementById('stage');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const halves = [0, 0];
    for (let i = 3; i < d.length; i += 4) if (d[i] === 255) halves[((i - 3) / 4) % c.width < c.width / 2 ? 0 : 1] += 1;
    return halves;`);
  assert.ok(inked.every((n) => n > 500), `opaque pixels by half: ${inked}`);
  await desktop.screenshot(path.join(BUILD_DIR, 'visitor-shot.png'));

  await t.test('clicks beside the guests fall through to the window behind', async () => {
    const before = fallenThrough();
    await clickAt(win.x + 150, win.y + 20);  // above the tags, inside the window
    await clickAt(win.x + 296, win.y + 250);  // right of the second guest
    assert.equal(fallenThrough(), before + 2);
    assert.equal(await cardText(), null);
  });

  await t.test('a click on a guest opens its card; the card\'s actions reach the service', async () => {
    const before = fallenThrough();
    await clickAt(win.x + 80, win.y + 250);  // the first guest's body
    assert.match(await cardText(), /可可 · 访客1/);
    const pat = await screenCentre(win, '#vcard [data-a="pat"]');
    await clickAt(pat.x, pat.y);
    await waitFor(async () => (await cardText()) === 'TA 很开心～', { what: 'the pat answer' });
    assert.deepEqual(JSON.parse(service.requestsTo('visitorAct').at(-1).body), { visitor_pet_id: 501, kind: 'pat' });
    await waitFor(async () => (await cardText()) === null, { what: 'the message gone' });

    const tag = await screenCentre(win, '#tags .vtag[data-i="1"]');
    await clickAt(tag.x, tag.y);
    assert.match(await cardText(), /<b>布丁<\/b> · 访客2/, 'a tag opens its guest\'s card; names stay text');
    const revisit = await screenCentre(win, '#vcard [data-a="revisit"]');
    await clickAt(revisit.x, revisit.y);
    await waitFor(async () => (await cardText()) === '已发到你的手机 ✓', { what: 'the revisit answer' });
    assert.deepEqual(JSON.parse(service.requestsTo('notice/openOnPhone').at(-1).body), { id: 'u2' });
    await waitFor(async () => (await cardText()) === null, { what: 'the message gone' });

    await clickAt(win.x + 80, win.y + 250);
    const phrase = await screenCentre(win, '#vcard [data-p="1"]');
    await clickAt(phrase.x, phrase.y);
    await waitFor(async () => (await cardText()) === '已留言：“路上小心”', { what: 'the message answer' });
    assert.equal(fallenThrough(), before, 'none of these clicks fell through');
  });

  await t.test('after the stay the guests walk out and the window hides', async () => {
    await waitFor(async () => (await cardText()) === null, { what: 'the card closed' });
    await waitFor(async () => !(await visitorWin()).mapped, { what: 'the window hidden', timeout: 60000 });
    assert.equal(await inVisitor('return document.getElementById("tags").children.length;'), 0);
    assert.deepEqual(await inVisitor('return globalThis.__visitorDebug().phase;'), 'off');
  });
});

test('guests arriving next to a pet at either end of its range stand clear of it, inside the work area', { skip, timeout: 240000 }, async (t) => {
  const service = await fakeServiceFor(t);
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const app = await startProgram(desktop);
  t.after(() => app.stop());
  const { token } = service.setToken();
  await app.eval('pet', `${NATIVE} await native.tokenSet(${js(token)}); await native.closeWindow('bind'); return true;`);
  const area = await app.eval('pet', `${NATIVE} return await native.workArea();`);
  const pageReady = (label, fn) => waitFor(() => app.eval(label, `return typeof ${fn} === 'function';`), { what: `the ${label} script` });

  for (const [end, storedX] of [['left', -5000], ['right', 5000]]) {
    // A fresh visitor page, and the pet standing still at that end of its range.
    service.visits.guests.length = 0;
    await app.eval('visitor', 'location.reload(); return true;');
    await pageReady('visitor', '__visitorDebug');
    await app.eval('pet', `localStorage.setItem('mv-desktop-roam', '0'); localStorage.setItem('mv-desktop-x', '${storedX}');
      location.reload(); return true;`);
    await pageReady('pet', '__petDebug');
    // Two friends' pets on an outing: the pet page's first sync sends them over.
    service.visits.addGuests([1, 2].map((k) => ({
      trip_id: `T-${end}-${k}`, visitor: { user_id: 40 + k, nickname: `访客${k}` },
      pet: { pet_id: 600 + k, name: `客${k}`, sprite: DEMO_SPRITE, equipped: {} },
    })));
    await waitFor(async () => (await app.eval('visitor', 'return __visitorDebug().phase;')) === 'stay',
      { what: `the guests beside the pet at the ${end} end`, timeout: 90000 });
    await waitFor(async () => (await app.eval('visitor', 'return document.querySelectorAll("#tags .vtag").length;')) === 2,
      { what: 'their name tags' });

    const windows = await windowsOf(desktop, app.proc.pid);
    const pet = windows.find((w) => w.name === 'Mivora 桌面宠物');
    const guests = windows.find((w) => w.name === VISITOR_TITLE);
    const petBox = { left: pet.x + 66, right: pet.x + 66 + 128 };
    const stage = `pet window ${pet.x}..${pet.x + pet.width}, guests ${guests.x}..${guests.x + guests.width}`;
    assert.equal((await app.eval('pet', 'return __petDebug();')).x, pet.x, `the pet stands at the ${end} end`);
    assert.ok(guests.x >= area.x && guests.x + guests.width <= area.x + area.width, `inside the work area: ${stage}`);
    assert.ok(guests.x >= petBox.right || guests.x + guests.width <= petBox.left, `not over the pet's box: ${stage}`);
    // The tags sit as high as the pet's bubble and sign: they stay off the whole pet window.
    const tags = await app.eval('visitor', `return [...document.querySelectorAll('#tags .vtag')].map((el) => {
      const r = el.getBoundingClientRect(); return [r.left, r.right]; });`);
    for (const [left, right] of tags) {
      assert.ok(guests.x + left >= pet.x + pet.width || guests.x + right <= pet.x, `a tag ${left}..${right} off the pet window: ${stage}`);
    }
    await desktop.screenshot(path.join(BUILD_DIR, `visitor-${end}-end.png`));
  }
});
