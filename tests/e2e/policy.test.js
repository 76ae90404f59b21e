// The pages run under the security policy the page scheme sends: scripts only from the program
// (no inline ones), pictures only from the program, data URLs and the service's picture hosts,
// and of the shell's own commands only the event group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, startProgram } from './harness.js';

const WINDOWS = ['pet', 'visitor', 'bind', 'settings'];

// Resolves with the URLs the policy blocked while `setup` ran, after a short settling time.
const COLLECT_VIOLATIONS = `
  const blocked = [];
  const onViolation = (e) => blocked.push(e.blockedURI || e.violatedDirective);
  document.addEventListener('securitypolicyviolation', onViolation);
  await setup();
  await new Promise((r) => setTimeout(r, 500));
  document.removeEventListener('securitypolicyviolation', onViolation);
  return blocked;`;

test('security policy in the real windows', async (t) => {
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  t.after(() => program.stop());

  await t.test('pages carry the policy with one sorted hash per script; other files none', async () => {
    const r = await program.eval('settings', `
      const out = {};
      for (const path of ['/', '/bind', '/visitor.html', '/no-such.css', '/style.css', '/js/native.js', '/js/types.js']) {
        const res = await fetch(path);
        out[path] = { csp: res.headers.get('content-security-policy') };
      }
      // A module loads only when served with a script type.
      out.typesExports = Object.keys(await import('/js/types.js'));
      return out;`);
    for (const page of ['/', '/bind', '/visitor.html', '/no-such.css']) {
      const csp = r[page].csp;
      assert.ok(csp, `${page} has a policy`);
      const scriptSrc = csp.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src')).split(' ');
      assert.equal(scriptSrc[1], "'self'");
      const hashes = scriptSrc.slice(2);
      assert.ok(hashes.length > 0, 'script hashes present');
      for (const h of hashes) assert.match(h, /^'sha256-[A-Za-z0-9+/]{43}='$/);
      assert.deepEqual([...hashes].sort(), hashes, 'hashes sorted');
      assert.match(csp, /^default-src 'self'; script-src 'self' /);
      assert.match(csp, /; style-src 'self' 'unsafe-inline'; img-src 'self' data: .*; connect-src 'self' https:\/\//);
    }
    for (const file of ['/style.css', '/js/native.js', '/js/types.js']) {
      assert.equal(r[file].csp, null, `${file} has no policy`);
    }
    assert.deepEqual(r.typesExports, [], 'js/types.js loads as a module that exports nothing');
  });

  await t.test('an inline script does not run; an inline style applies', async () => {
    for (const w of WINDOWS) {
      const r = await program.eval(w, `
        const setup = async () => {
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.body.append(s);
        };
        ${COLLECT_VIOLATIONS.replace('return blocked;', '')}
        const probe = document.createElement('span');
        probe.setAttribute('style', 'color: rgb(1, 2, 3)');
        document.body.append(probe);
        const color = getComputedStyle(probe).color;
        probe.remove();
        return { ran: window.__inlineRan === true, blocked: blocked.length, color };`);
      assert.equal(r.ran, false, `${w}: inline script ran`);
      assert.ok(r.blocked > 0, `${w}: no violation reported`);
      assert.equal(r.color, 'rgb(1, 2, 3)', `${w}: inline style`);
    }
  });

  await t.test('pictures load only from the program, data URLs and the picture hosts', async () => {
    const hosts = await program.eval('pet', `
      const res = await fetch('/');
      return res.headers.get('content-security-policy').split(';').map((d) => d.trim())
        .find((d) => d.startsWith('img-src')).split(' ').filter((s) => s.startsWith('https://*.'));`);
    assert.ok(hosts.length >= 1, 'the build names picture hosts');
    const allowed = hosts.map((h) => h.replace('*', 'sprites') + '/pet.png');
    const refused = [
      'https://elsewhere.example.org/pet.png',
      ...hosts.map((h) => h.replace('https://*', 'http://sprites') + '/pet.png'),
      ...hosts.map((h) => h.replace('https://*.', 'https://') + '.evil.example/pet.png'),
    ];
    const blocked = await program.eval('pet', `
      const urls = ${JSON.stringify([...allowed, ...refused, 'static/template-pet.png', 'data:image/gif;base64,R0lGODlhAQABAAAAACw='])};
      const setup = async () => { for (const u of urls) { const img = new Image(); img.src = u; } };
      ${COLLECT_VIOLATIONS}`);
    // A report names the whole URL or only its origin.
    const names = (u) => (b) => u.startsWith(b) || b.startsWith(u);
    for (const u of refused) assert.ok(blocked.some(names(u)), `${u} not blocked (${blocked})`);
    for (const u of allowed) assert.ok(!blocked.some(names(u)), `${u} blocked (${blocked})`);
    assert.ok(!blocked.some((b) => b.includes('template-pet') || b.startsWith('data')), `own picture blocked (${blocked})`);
  });

  await t.test('of the shell commands a page may call only the event group', async () => {
    for (const w of WINDOWS) {
      const r = await program.eval(w, `
        const call = async (cmd, args) => {
          const text = await window.webkit.messageHandlers.mvpet.postMessage({ kind: 'shell', cmd, args: JSON.stringify(args) });
          return JSON.parse(text).ok === true;
        };
        const out = {};
        for (const cmd of ['window|show', 'window|set_position', 'window|set_ignore_cursor_events', 'webview|internal_toggle_devtools', 'opener|open_url']) {
          out[cmd] = await call(cmd, { label: 'pet' });
        }
        out.emit = await call('event|emit', { event: 'policy-probe', payload: 'null' });
        return out;`);
      assert.equal(r.emit, true, `${w}: emit refused`);
      for (const cmd of ['window|show', 'window|set_position', 'window|set_ignore_cursor_events', 'webview|internal_toggle_devtools', 'opener|open_url']) {
        assert.equal(r[cmd], false, `${w}: ${cmd} allowed`);
      }
    }
  });
});
