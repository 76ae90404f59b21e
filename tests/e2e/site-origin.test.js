// The product web site's origin is one build setting: the pages link to it and the native link
// check lets exactly it through. The suite's build names another site than the default in the
// source, so a page that kept its own copy of the origin would fail here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, startProgram, waitFor, buildSetting } from './harness.js';

const SOURCE_DEFAULT = 'https://www.mivora.example';
const REFUSED = '只能打开 Mivora 官网链接';
const NATIVE = 'const { native } = await import("/js/native.js");';

/**
 * Makes a stand-in browser the desktop's handler of https links; it only writes down each URL,
 * and the environment it was started with (opened() lists the URLs, environment() that).
 */
function installBrowser(desktop) {
  const opened = path.join(desktop.dirs.home, 'opened.txt');
  const environment = path.join(desktop.dirs.home, 'browser-environment.txt');
  const script = path.join(desktop.dirs.home, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nenv > '${environment}'\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(desktop.dirs.data, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;\n`);
  writeFileSync(path.join(desktop.dirs.config, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n');
  const urls = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
  urls.environment = () => Object.fromEntries(readFileSync(environment, 'utf8').split('\n').filter(Boolean)
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
  return urls;
}

/** The environment of a running process, as the kernel keeps it. */
function processEnvironment(pid) {
  return Object.fromEntries(readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]));
}

test('the build\'s site origin reaches the pages and the link check', async (t) => {
  const origin = buildSetting('MV_SITE_ORIGIN');
  assert.match(origin, /^https:\/\//);
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  const opened = installBrowser(desktop);
  const program = await startProgram(desktop);
  t.after(() => program.stop());

  for (const window of ['bind', 'settings', 'pet']) {
    assert.equal(await program.eval(window, 'return (await import("/js/api.js")).SITE_ORIGIN;'), origin, window);
  }

  await program.eval('bind', 'document.getElementById("download").click(); return true;');
  await waitFor(() => opened().includes(`${origin}/download`), { what: 'the download page opened' });

  const openUrl = (url) => program.eval('pet', `${NATIVE} try { return await native.openUrl(${JSON.stringify(url)}); } catch (e) { return 'refused: ' + (e?.message ?? e); }`);
  // The refused link first: a launch it wrongly started would be written down before the last one.
  if (origin !== SOURCE_DEFAULT) assert.equal(await openUrl(`${SOURCE_DEFAULT}/download`), `refused: ${REFUSED}`);
  // The call answers once the browser is launched, not once it has run.
  assert.equal(await openUrl(`${origin}/`), null);
  await waitFor(() => opened().includes(`${origin}/`), { what: 'the site opened' });
  assert.deepEqual(opened(), [`${origin}/download`, `${origin}/`]);
});

// The program sets allocator settings for itself and its web processes at start; a program it
// launches gets the environment the pet was started with, a user's own values included.
test('a launched browser gets the environment the program was started with', async (t) => {
  const origin = buildSetting('MV_SITE_ORIGIN');
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  const opened = installBrowser(desktop);
  for (const [what, own] of [['nothing of the user\'s own', {}], ['the user\'s own arena setting', { MALLOC_ARENA_MAX: '4' }]]) {
    const program = await startProgram(desktop, { extraEnv: own, waitPages: ['pet'] });
    try {
      const web = readdirSync(`/proc/${program.proc.pid}/task`)
        .flatMap((task) => {
          try {
            return readFileSync(`/proc/${program.proc.pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
          } catch {
            return []; // the thread ended meanwhile
          }
        });
      assert.ok(web.length > 0, what);
      for (const pid of web) {
        assert.equal(processEnvironment(pid).Malloc, '1', `${what}: the web processes keep the program's choice`);
        assert.equal(processEnvironment(pid).MALLOC_ARENA_MAX, own.MALLOC_ARENA_MAX ?? '2', what);
      }
      const before = opened().length;
      assert.equal(await program.eval('pet', `${NATIVE} return await native.openUrl(${JSON.stringify(`${origin}/`)});`), null);
      await waitFor(() => opened().length > before, { what: `${what}: the site opened` });
      const browser = opened.environment();
      assert.equal(browser.Malloc, undefined, what);
      assert.equal(browser.MALLOC_ARENA_MAX, own.MALLOC_ARENA_MAX, what);
      assert.deepEqual(Object.keys(browser).filter((name) => name.startsWith('MV_') && !(name in program.env)), [], what);
    } finally {
      await program.stop();
    }
  }
});
