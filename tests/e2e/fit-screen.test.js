// Everything the pet window shows lies inside the work area of the pet's monitor and inside the
// window, wherever the pet stands: at both ends of its range, at its start position, on a window
// top near the screen's edge and back from an outing, on one screen and on each monitor of a
// two-monitor layout. At each place every kind is opened (the notice card with six long rows, the
// chat card, the menu, the friends card with six friends, the update sign and card, the trip note
// and the report), measured from the page and the window's real position, and closed or used
// with a real click. One desktop per layout; the program is reused and its page reloaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, waitFor, sleep, PROGRAM, BUILD_DIR } from './harness.js';
import { NATIVE, js, fakeServiceFor, pointerOn } from './visit-setup.js';

const skip = existsSync(PROGRAM) ? false : `no test build at ${PROGRAM}`;
const WIN = { w: 260, h: 300 };
// Medium size: the pet's middle inside the window.
const PET_MIDDLE = { x: 130, y: 240 };
const SHOTS = process.env.MV_E2E_SHOTS || '';

const FRIENDS = ['可可', '布丁', '年糕', '芝麻', '团团', '豆包'].map((name, i) => ({
  pet_id: 201 + i, name, owner_name: `主人${i + 1}`, status: ['desktop', 'app', 'home', 'closed', 'desktop', 'app'][i],
}));
const LONG_WORD = `https://mivora.example/orders/${'0123456789abcdef'.repeat(6)}`;

// The parts of each kind that must stay in view: the box itself and its close mark and buttons.
const PARTS = {
  notices: ['#card', '#card .hd', '#card .hd .x', '#card .acts', '#card .acts .btn'],
  chat: ['#card', '#card .hd .x', '#card .quick span', '#card [data-act="send"]', '#card .compose input', '#card a[data-act="phone-chat"]'],
  menu: ['#card', '#card .hd .x', '#card [data-m]'],
  friends: ['#card', '#card .hd .x'],
  update: ['#card', '#card .hd .x', '#card .acts .btn'],
  bubble: ['#bubble'],
  note: ['#bubble', '#bubble .go'],
};

const LAYOUTS = [
  { name: 'one', size: { width: 1280, height: 800 }, monitors: null, start: true, perch: true },
  {
    name: 'two', size: { width: 2304, height: 1568 }, start: false, perch: false,
    // The upper monitor sits left of and above the lower one.
    monitors: [{ name: 'UPPER', x: 0, y: 0, width: 1024, height: 768 }, { name: 'LOWER', x: 1024, y: 768, width: 1280, height: 800 }],
  },
];

for (const layout of LAYOUTS) {
  test(`what the pet shows fits on the screen wherever it stands: ${layout.name} monitor layout`, { skip, timeout: 280_000 }, async (t) => {
    const service = await fakeServiceFor(t);
    service.setSession({ pollSeconds: 5, idlePollSeconds: 5 });
    service.visits.configure({ friends: FRIENDS, remaining: 3, minutes: 10 });
    service.addNotice({ id: 'chat-1', category: 'chat', category_name: '聊天消息', text: '小林：晚上一起吃饭吗？' });
    for (let i = 0; i < 5; i += 1) {
      service.addNotice({ text: i === 2 ? `物流单号 ${LONG_WORD}` : `你的第 ${i + 1} 个订单已经发货，预计明天下午送到楼下的快递柜，记得及时去取`, category_name: '订单与服务' });
    }
    const { token } = service.setToken();
    const desktop = await startDesktop(layout.size);
    t.after(() => desktop.stop());
    for (const m of layout.monitors ?? []) {
      await desktop.x('xrandr', '--setmonitor', m.name, `${m.width}/300x${m.height}/200+${m.x}+${m.y}`, 'none');
    }
    const app = await startProgram(desktop);
    t.after(() => app.stop());
    await checkLayout({ desktop, app, service, token, layout });
  });
}

async function checkLayout({ desktop, app, service, token, layout }) {
  const { xdo, clickAt } = pointerOn(desktop);
  const inPet = (script) => app.eval('pet', script);
  const debug = () => inPet('return globalThis.__petDebug();');
  const shown = (id) => inPet(`const e = document.getElementById(${js(id)}); return e.hidden ? null : { cls: e.className, text: e.textContent };`);
  const screenCentre = async (selector) => {
    const r = await inPet(`${NATIVE} const at = await native.petPosition();
      const r = document.querySelector(${js(selector)}).getBoundingClientRect();
      return { x: at.x + r.left + r.width / 2, y: at.y + r.top + r.height / 2 };`);
    return r;
  };
  await inPet(`${NATIVE} await native.tokenSet(${js(token)}); await native.closeWindow('bind');
    localStorage.setItem('mv-desktop-visitors', '0'); return true;`);

  // Measures the parts from the page and the window's real position: each lies inside the window
  // and inside the work area of the pet's monitor.
  const assertInside = async (kind, where) => {
    const m = await inPet(`${NATIVE} const at = await native.petPosition(); const area = await native.workArea();
      const boxes = [];
      for (const sel of ${js(PARTS[kind])}) {
        for (const e of document.querySelectorAll(sel)) {
          const r = e.getBoundingClientRect();
          boxes.push({ sel, text: e.textContent.slice(0, 12), left: r.left, top: r.top, right: r.right, bottom: r.bottom });
        }
      }
      const card = document.getElementById('card');
      return { at, area, w: innerWidth, h: innerHeight, boxes, wide: card.hidden ? 0 : card.scrollWidth - card.clientWidth };`);
    const label = `${where} ${kind}`;
    assert.deepEqual([m.w, m.h], [WIN.w, WIN.h], label);
    for (const sel of PARTS[kind]) assert.ok(m.boxes.some((b) => b.sel === sel), `${label}: ${sel} is there`);
    for (const b of m.boxes) {
      const name = `${label}: ${b.sel} "${b.text}" at ${JSON.stringify(b)} window ${JSON.stringify(m.at)} area ${JSON.stringify(m.area)}`;
      assert.ok(b.left >= 0 && b.top >= 0 && b.right <= m.w && b.bottom <= m.h, `${name} leaves the window`);
      assert.ok(m.at.x + b.left >= m.area.x && m.at.x + b.right <= m.area.x + m.area.width
        && m.at.y + b.top >= m.area.y && m.at.y + b.bottom <= m.area.y + m.area.height, `${name} leaves the work area`);
    }
    assert.ok(m.wide <= 0, `${label}: nothing runs out of the card sideways`);
    return m;
  };
  const shot = async (name) => {
    if (!SHOTS) return;
    await sleep(500);
    await desktop.screenshot(path.join(SHOTS, `fit-${layout.name}-${name}.png`));
  };

  // Puts the pet's window on a monitor and reloads the page with a stored x (null: the start position).
  const placePet = async (monitor, storedX) => {
    await inPet(`${NATIVE} await native.movePet(${monitor.x + 200}, ${monitor.y + 100});
      ${storedX === null ? 'localStorage.removeItem("mv-desktop-x");' : `localStorage.setItem("mv-desktop-x", ${js(String(storedX))});`}
      setTimeout(() => location.reload(), 50); return true;`);
    await sleep(500);
    await waitFor(async () => {
      try {
        return (await inPet('return typeof __petDebug === "function" && __petDebug().mode === "idle" && __petDebug().perch;')) === 'floor';
      } catch {
        return false;
      }
    }, { what: 'the reloaded pet on the floor', timeout: 30000 });
    await inPet('Math.random = () => 0.9; return true;');
  };

  // Opened again until the first sync after a reload has brought the notices in.
  const openNotices = () => waitFor(async () => {
    await inPet(`${NATIVE} await native.emit('tray', 'notices'); return true;`);
    return (await inPet('return document.querySelectorAll("#card .row[data-id]").length;')) === 6;
  }, { what: 'the notice card with six rows', timeout: 20000, interval: 500 });
  const closeByMark = async (where) => {
    const x = await screenCentre('#card .hd .x');
    await clickAt(x.x, x.y);
    await waitFor(async () => (await shown('card')) === null, { what: `${where}: the card closed by its ✕` });
  };

  const checkAll = async (where, { trip = true } = {}) => {
    const d = await debug();
    const area = await inPet(`${NATIVE} return await native.workArea();`);
    assert.ok(d.x >= area.x && d.x + WIN.w <= area.x + area.width, `${where}: the window ${d.x} inside ${JSON.stringify(area)}`);

    await openNotices();
    await assertInside('notices', where);
    await shot(`${where}-notices`);
    await closeByMark(`${where} notices`);

    await openNotices();
    const chatRow = await screenCentre('#card .row[data-id="chat-1"]');
    await clickAt(chatRow.x, chatRow.y);
    await waitFor(async () => inPet('return Boolean(document.querySelector("#card #reply-input"));'), { what: `${where}: the chat card` });
    await assertInside('chat', where);
    await shot(`${where}-chat`);
    await closeByMark(`${where} chat`);

    const middle = await debug();
    await clickAt(middle.x + PET_MIDDLE.x, middle.y + PET_MIDDLE.y, 3);
    await waitFor(async () => inPet('return Boolean(document.querySelector("#card [data-m=trip]"));'), { what: `${where}: the menu` });
    await assertInside('menu', where);
    await shot(`${where}-menu`);
    const tripItem = await screenCentre('#card [data-m="trip"]');
    await clickAt(tripItem.x, tripItem.y);
    await waitFor(async () => (await inPet('return document.querySelectorAll("#card .row.visit").length;')) === 6,
      { what: `${where}: the friends card from the menu` });
    await assertInside('friends', where);
    await shot(`${where}-friends`);
    await closeByMark(`${where} friends`);

    await inPet(`${NATIVE} await native.emit('update-available', ${js({ version: '1.0.10', current: '1.0.9', notes: '修复闪退；新增串门；更快；更稳' })}); return true;`);
    await waitFor(async () => (await shown('bubble'))?.cls.includes('sign'), { what: `${where}: the update sign` });
    await assertInside('bubble', `${where} sign`);
    await shot(`${where}-sign`);
    const sign = await screenCentre('#bubble');
    await clickAt(sign.x, sign.y);
    await waitFor(async () => (await shown('card'))?.cls.includes('update'), { what: `${where}: the update card from the sign` });
    await assertInside('update', where);
    await shot(`${where}-update`);
    await closeByMark(`${where} update`);

    if (!trip) return;
    service.visits.setTrip({ state: 'away', ends_at: Math.floor(Date.now() / 1000) + 600, host_pet_name: '可可', mode: 'desktop' });
    await waitFor(async () => (await debug()).mode === 'away' && (await shown('bubble'))?.cls.includes('trip'),
      { what: `${where}: the trip note`, timeout: 20000 });
    await assertInside('note', where);
    await shot(`${where}-note`);
    const home = await screenCentre('#bubble .go');
    await clickAt(home.x, home.y);
    await waitFor(async () => (await shown('bubble'))?.text.startsWith('🏠被叫回来啦'), { what: `${where}: the report`, timeout: 20000 });
    await assertInside('bubble', `${where} report`);
    await shot(`${where}-report`);
    const back = await debug();
    const a = await inPet(`${NATIVE} return await native.workArea();`);
    assert.ok(back.x === a.x || back.x === a.x + a.width - WIN.w, `${where}: home at an end of the range, window inside (${back.x})`);
    const report = await screenCentre('#bubble');
    await clickAt(report.x, report.y);
    await waitFor(async () => (await shown('bubble')) === null, { what: `${where}: the report closed by a click` });
  };

  const monitors = layout.monitors ?? [{ name: 'screen', x: 0, y: 0, ...layout.size }];
  for (const monitor of monitors) {
    const places = [['left', -100000], ['right', 100000], ...(layout.start && monitor === monitors[0] ? [['start', null]] : [])];
    for (const [place, storedX] of places) {
      const where = `${monitor.name}-${place}`;
      await placePet(monitor, storedX);
      const area = await inPet(`${NATIVE} return await native.workArea();`);
      assert.deepEqual([area.x, area.y, area.width, area.height], [monitor.x, monitor.y, monitor.width, monitor.height],
        `${where}: the work area of the pet's monitor`);
      const d = await debug();
      const want = { left: area.x, right: area.x + area.width - WIN.w, start: area.x + area.width - WIN.w - 80 }[place];
      assert.equal(d.x, want, `${where}: the pet stands where it should`);
      await checkAll(where, { trip: place !== 'start' });
    }
  }

  if (layout.perch) {
    // A window whose top runs to the screen's right edge: the pet climbs onto it from the right end.
    await placePet(monitors[0], 100000);
    await inPet('localStorage.setItem("mv-desktop-perch", "1"); return true;');
    const xterm = spawn('xterm', ['-geometry', '90x20-0+330'], { env: desktop.env, stdio: 'ignore' });
    desktop.children.push(xterm);
    try {
      await waitFor(async () => (await debug()).perch === 'window', { what: 'the pet on the window top', timeout: 15000 });
      await xdo('mousemove', 5, 5);
      await checkAll('perch', { trip: false });
      assert.equal((await debug()).perch, 'window', 'still on the window top');
    } finally {
      xterm.kill();
    }
  }
}
