// Self-update of the real program from a per-user install in the test's own HOME: the offer,
// a good package installed and restarted into, the auto-update thread, and every damaged or
// forged package refused with nothing on disk changed. The test build trusts a key made at
// its configure time (build-test/test-update-key); a second key made here plays the forger.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startDesktop, startProgram, windowsOf, waitFor, ROOT, BUILD_DIR, APP_ID } from './harness.js';
import { serverCertificate } from './fake-service/server.js';
import { startUpdateServer } from './fake-service/update-server.js';
import { tarGz } from './fake-service/tar.js';

const run = promisify(execFile);
const CA_DIR = process.env.MV_E2E_CA_DIR || path.join(BUILD_DIR, 'test-ca');
const KEY = path.join(BUILD_DIR, 'test-update-key', 'update.key');
const NATIVE = 'const { native } = await import("/js/native.js");';

// The children of every thread of a process, each with its state letter ("Z": ended, never reaped).
function childStates(pid) {
  const states = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let children = '';
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue; // the thread ended meanwhile
    }
    for (const child of children.trim().split(/\s+/).filter(Boolean)) {
      try {
        const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
        states.push(`${child}:${stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0]}`);
      } catch {
        // reaped meanwhile
      }
    }
  }
  return states;
}
/** A copy of an ELF program that names another machine in its header (x86-64 <-> AArch64). */
function foreignMachine(program) {
  const copy = Buffer.from(program);
  copy.writeUInt16LE(copy.readUInt16LE(18) === 62 ? 183 : 62, 18);
  return copy;
}

const PLATFORM = `linux-${os.arch() === 'x64' ? 'x86_64' : os.arch() === 'arm64' ? 'aarch64' : os.arch()}`;

function cacheValue(name) {
  const line = readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
  return line?.split('=').slice(1).join('=');
}
const OLD = cacheValue('MV_APP_VERSION');
const NEW = cacheValue('MV_NEXT_VERSION');

/** Every path, kind, link target and file hash under dir: equal before and after = nothing changed. */
function treeHash(dir) {
  const h = createHash('sha256');
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const p = path.join(d, name);
      const st = lstatSync(p);
      h.update(`${path.relative(dir, p)}\0${st.mode}\0`);
      if (st.isSymbolicLink()) h.update(readlinkSync(p));
      else if (st.isDirectory()) walk(p);
      else h.update(readFileSync(p));
    }
  };
  walk(dir);
  return h.digest('hex');
}

async function sign(file, version, key = KEY, platform = PLATFORM) {
  await run('minisign', ['-S', '-s', key, '-m', file, '-x', `${file}.minisig`, '-t', `version:${version} platform:${platform}`]);
  return readFileSync(`${file}.minisig`);
}

const offerInvoke = (program, call) => program.eval('pet', `${NATIVE} try { return { ok: true, value: await native.${call} }; } catch (e) { return { ok: false, error: String(e) }; }`);

/** A desktop whose HOME holds the test build installed as scripts/run-pet.sh installs it. */
async function installed(t) {
  const work = mkdtempSync(path.join(os.tmpdir(), 'mv-update-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  const folder = path.join(work, 'stage-old');
  await run('bash', [path.join(ROOT, 'scripts/stage-version.sh'), path.join(BUILD_DIR, 'mivora-pet'), folder]);
  const stable = (await run('bash', [path.join(ROOT, 'scripts/install-user.sh'), folder, OLD, APP_ID], { env: desktop.env })).stdout.trim();
  return { work, desktop, stable, appRoot: path.join(desktop.dirs.data, APP_ID, 'app') };
}

/** installed(), and an update server with the next version's package made by the release script (not yet offered). */
async function installedWithRelease(t, notes) {
  const server = await startUpdateServer(serverCertificate(CA_DIR));
  t.after(() => server.close());
  const base = await installed(t);
  const out = path.join(base.work, 'release');
  await run('bash', [path.join(ROOT, 'scripts/release.sh'), '--program', path.join(BUILD_DIR, 'mivora-pet-next'),
    '--version', NEW, '--key', KEY, '--url', `${server.origin}/pkg/good.tar.gz`, '--out', out, '--notes', notes]);
  const good = JSON.parse(readFileSync(path.join(out, 'latest.json'), 'utf8'));
  const goodBytes = readFileSync(path.join(out, `mivora-pet-${NEW}-${PLATFORM}.tar.gz`));
  server.put('good.tar.gz', goodBytes);
  return { ...base, server, good, goodBytes };
}

test('self-update from a per-user install', { skip: !OLD || !NEW ? 'not a test build with a second version' : false }, async (t) => {
  const { work, server, desktop, stable, good, goodBytes, appRoot } = await installedWithRelease(t, '修好了一些问题🐾');
  assert.equal(stable, path.join(appRoot, 'current', 'mivora-pet'));
  assert.equal(readlinkSync(path.join(desktop.dirs.home, '.local/bin/mivora-pet')), stable);
  const entry = readFileSync(path.join(desktop.dirs.data, 'applications', `${APP_ID}.desktop`), 'utf8');
  assert.match(entry, new RegExp(`^Exec="${stable}"$`, 'm'));
  assert.match(entry, new RegExp(`^Exec="${stable}" --quit$`, 'm'), 'the quit action runs the same program');
  assert.ok(existsSync(path.join(desktop.dirs.data, 'icons/hicolor/256x256/apps', `${APP_ID}.png`)));
  const goodEntry = good.platforms[PLATFORM];

  const env = { MV_TEST_UPDATE_ENDPOINT: server.endpoint, MV_TEST_UPDATE_FIRST_DELAY_S: '3600' };
  const launcher = path.join(desktop.dirs.home, '.local/bin/mivora-pet');
  const program = await startProgram(desktop, { program: launcher, extraEnv: env });
  t.after(() => program.stop());

  await t.test('nothing newer: check answers null, install answers that it is up to date', async () => {
    server.setManifest({ ...good, version: OLD });
    assert.deepEqual(await offerInvoke(program, 'updateCheck()'), { ok: true, value: null });
    assert.deepEqual(await offerInvoke(program, 'updateInstall()'), { ok: true, value: '已是最新版本' });
  });

  await t.test('a newer version is offered with its notes and the running version', async () => {
    server.setManifest(good);
    const r = await offerInvoke(program, 'updateCheck()');
    assert.equal(r.ok, true);
    assert.deepEqual(r.value, { version: NEW, notes: '修好了一些问题🐾', current: OLD });
  });

  await t.test('a malformed version is an error, not "nothing newer"', async () => {
    server.setManifest({ ...good, version: `${NEW}-beta` });
    const r = await offerInvoke(program, 'updateCheck()');
    assert.equal(r.ok, false);
    assert.match(r.error, /MAJOR\.MINOR\.PATCH/);
  });

  // Signed packages of the right version whose content breaks the unpacking rules.
  const exe = readFileSync(path.join(BUILD_DIR, 'mivora-pet-next'));
  const forger = path.join(work, 'forger');
  await run('minisign', ['-G', '-W', '-p', `${forger}.pub`, '-s', `${forger}.key`]);
  async function signedEntry(name, bytes, { version = NEW, key = KEY } = {}) {
    const file = path.join(work, name);
    writeFileSync(file, bytes);
    const sig = await sign(file, version, key);
    return { url: server.put(name, bytes), signature: sig.toString('base64'), size: bytes.length };
  }
  const flipped = Buffer.from(goodBytes);
  flipped[Math.floor(flipped.length / 2)] ^= 0x01;
  const withExe = (extra) => tarGz([{ name: 'mivora-pet', data: exe, mode: 0o755 }, ...extra]);
  const cases = [
    ['one byte flipped', async () => ({ ...goodEntry, url: server.put('flipped.tar.gz', flipped) }), /signature does not match/],
    ['signed with another key', async () => signedEntry('forged.tar.gz', goodBytes, { key: `${forger}.key` }), /another key/],
    ['no signature', async () => { const { signature, ...rest } = goodEntry; return rest; }, /signature is missing/],
    ['an older signed package replayed as the new version', async () => signedEntry('replay.tar.gz', goodBytes, { version: OLD }), /signed for another version/],
    ['a path with ".."', async () => signedEntry('dotdot.tar.gz', withExe([{ name: '../escaped', data: 'x' }])), /"\.\."/],
    ['an absolute path', async () => signedEntry('absolute.tar.gz', withExe([{ name: path.join(work, 'absolute-escape'), data: 'x' }])), /absolute path/],
    ['a link out of the folder', async () => signedEntry('link.tar.gz', withExe([{ name: 'share', type: '2', link: '../../..' }])), /link out of its folder/],
    ['a hard link', async () => signedEntry('hard.tar.gz', withExe([{ name: 'again', type: '1', link: 'mivora-pet' }])), /hard link/],
    ['a device file', async () => signedEntry('device.tar.gz', withExe([{ name: 'tty', type: '3', mode: 0o666 }])), /device file/],
    ['no program in the package', async () => signedEntry('empty.tar.gz', tarGz([{ name: 'readme', data: 'hi' }])), /no program file/],
    // Signed and well formed, but the program would not run as the offered version here.
    ['a program that is another version', async () => signedEntry('oldexe.tar.gz', tarGz([{ name: 'mivora-pet', data: readFileSync(path.join(BUILD_DIR, 'mivora-pet')), mode: 0o755 }])), /reports version "[0-9.]+" where/],
    ['a program for another machine', async () => signedEntry('foreign.tar.gz', tarGz([{ name: 'mivora-pet', data: foreignMachine(exe), mode: 0o755 }])), /built for another machine/],
    ['a download larger than declared', async () => ({ ...goodEntry, url: server.put('big.tar.gz', Buffer.concat([goodBytes, Buffer.alloc(4096)])) }), /longer than/],
    ['a manifest with a non-https URL', async () => ({ ...goodEntry, url: goodEntry.url.replace('https://', 'http://') }), /not an https URL/],
  ];

  await t.test('every damaged or forged package is refused and nothing on disk changes', async () => {
    await program.eval('pet', `${NATIVE} window.__progress = []; await native.listen('update-progress', (p) => window.__progress.push(p)); return true;`);
    const before = treeHash(appRoot);
    for (const [what, makeEntry, expected] of cases) {
      server.setManifest({ ...good, platforms: { [PLATFORM]: await makeEntry() } });
      const r = await offerInvoke(program, 'updateInstall()');
      assert.equal(r.ok, false, what);
      assert.match(r.error, expected, what);
      assert.equal(treeHash(appRoot), before, `${what}: the install tree changed`);
    }
    assert.ok(!existsSync(path.join(work, 'absolute-escape')) && !existsSync(path.join(appRoot, 'versions', 'escaped')));
    // Failures after the check leave "downloading" and never "installed".
    const progress = await program.eval('pet', 'return window.__progress;');
    assert.ok(progress.length > 0 && progress.every((p) => p === 'downloading'), String(progress));
  });

  await t.test('"install" downloads, verifies, installs and restarts as the new version', async () => {
    server.setManifest(good);
    // A menu entry and icon from some older version: the new one brings its own.
    const menuEntry = path.join(desktop.dirs.data, 'applications', `${APP_ID}.desktop`);
    const icon = path.join(desktop.dirs.data, 'icons/hicolor/256x256/apps', `${APP_ID}.png`);
    writeFileSync(menuEntry, '[Desktop Entry]\nType=Application\nName=Old pet\nExec=/old/mivora-pet\n');
    writeFileSync(icon, 'old icon');
    await program.eval('pet', `${NATIVE} await native.listen('update-progress', (p) => native.log('progress ' + p)); setTimeout(() => native.updateInstall(), 100); return true;`);
    await program.reattach();
    const info = await program.eval('pet', `${NATIVE} return await native.systemInfo();`);
    assert.equal(info.app_version, NEW);
    // "installed" comes just before the restart; the page may not get to log it.
    assert.match(program.readLog(), /progress downloading/);
    assert.match(readlinkSync(path.join(appRoot, 'current')), new RegExp(`^versions/${NEW.replaceAll('.', '\\.')}-[0-9a-f]{12}$`));
    const pet = await waitFor(async () => (await windowsOf(desktop, program.proc.pid)).find((w) => w.mapped && w.name === 'Mivora 桌面宠物'),
      { what: 'the pet window after the restart' });
    assert.ok(pet.width > 0);
    // The old image's web helpers all ended before the exec: none is left behind, unreaped, in the new one.
    const states = childStates(program.proc.pid);
    assert.ok(states.length > 0 && states.every((s) => !s.endsWith(':Z')), states.join(' '));
    await desktop.screenshot(path.join(work, 'after-update.png'));
    if (process.env.MV_E2E_KEEP_SHOT) writeFileSync(process.env.MV_E2E_KEEP_SHOT, readFileSync(path.join(work, 'after-update.png')));
    // The menu entry and icons are those of the version now running.
    await waitFor(() => readFileSync(icon).equals(readFileSync(path.join(appRoot, 'current/icons/256x256.png'))), { what: 'the new icon' });
    const refreshed = readFileSync(menuEntry, 'utf8');
    assert.doesNotMatch(refreshed, /Old pet/);
    assert.match(refreshed, new RegExp(`^Exec="${stable}"$`, 'm'));
    // Login start names the stable path.
    await program.eval('settings', `${NATIVE} await native.autostartSet(true); return true;`);
    const autostart = readFileSync(path.join(desktop.dirs.config, 'autostart', `${APP_ID}.desktop`), 'utf8');
    assert.match(autostart, new RegExp(`^Exec="${stable}"$`, 'm'));
  });

  await t.test('the old version folder is pruned at the next start, never the running one', async () => {
    const versions = readdirSync(path.join(appRoot, 'versions'));
    assert.deepEqual(versions, [path.basename(readlinkSync(path.join(appRoot, 'current')))]);
  });
});

test('the background thread installs, and "apply" restarts into it', { skip: !OLD || !NEW ? 'not a test build with a second version' : false }, async (t) => {
  const { server, desktop, stable, good } = await installedWithRelease(t, '');
  server.setManifest(good);

  const program = await startProgram(desktop, {
    program: stable,
    extraEnv: { MV_TEST_UPDATE_ENDPOINT: server.endpoint, MV_TEST_UPDATE_FIRST_DELAY_S: '6' },
  });
  t.after(() => program.stop());
  await program.eval('pet', `${NATIVE} for (const e of ['update-ready', 'update-available']) await native.listen(e, (p) => native.log(e + ' ' + JSON.stringify(p))); return true;`);
  const line = await waitFor(() => program.readLog().match(/update-(ready|available) (.*)/), { what: 'the background install', timeout: 30000 });
  assert.equal(line[1], 'ready');
  assert.deepEqual(JSON.parse(line[2]), { version: NEW, notes: '', current: OLD });
  // The program keeps running as the old version until it is restarted.
  assert.equal((await program.eval('pet', `${NATIVE} return await native.systemInfo();`)).app_version, OLD);
  // Called after this script has answered: the restart answers nothing.
  await program.eval('pet', `${NATIVE} setTimeout(() => native.updateApply(), 100); return true;`);
  await program.reattach();
  assert.equal((await program.eval('pet', `${NATIVE} return await native.systemInfo();`)).app_version, NEW);
});

test('a release names the platform its program was built for', { skip: !existsSync(KEY) ? 'no test signing key' : false }, async (t) => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'mv-release-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const program = path.join(work, 'mivora-pet');
  writeFileSync(program, foreignMachine(readFileSync(path.join(BUILD_DIR, 'mivora-pet'))), { mode: 0o755 });
  const foreign = PLATFORM === 'linux-x86_64' ? 'linux-aarch64' : 'linux-x86_64';
  const out = path.join(work, 'out');
  const made = (await run('bash', [path.join(ROOT, 'scripts/release.sh'), '--program', program, '--version', '1.2.3', '--key', KEY,
    '--url', 'https://downloads.example/p.tar.gz', '--out', out])).stdout.trim();
  assert.equal(path.basename(made), `mivora-pet-1.2.3-${foreign}.tar.gz`);
  assert.deepEqual(Object.keys(JSON.parse(readFileSync(path.join(out, 'latest.json'), 'utf8')).platforms), [foreign]);
  assert.match(readFileSync(`${made}.minisig`, 'utf8'), new RegExp(`^trusted comment: version:1\\.2\\.3 platform:${foreign}$`, 'm'));
  await assert.rejects(run('bash', [path.join(ROOT, 'scripts/release.sh'), '--program', path.join(ROOT, 'scripts/release.sh'), '--version', '1.2.3',
    '--key', KEY, '--url', 'https://downloads.example/p.tar.gz', '--out', out]), /not an ELF program/);
});

test('"apply" while a download crawls restarts at once into what `current` names', { skip: !OLD || !NEW ? 'not a test build with a second version' : false }, async (t) => {
  const { server, desktop, stable, good, appRoot } = await installedWithRelease(t, '');
  server.setManifest(good);
  server.setCrawl(1024);
  const program = await startProgram(desktop, {
    program: stable,
    extraEnv: { MV_TEST_UPDATE_ENDPOINT: server.endpoint, MV_TEST_UPDATE_FIRST_DELAY_S: '3600' },
  });
  t.after(() => program.stop());
  const before = readlinkSync(path.join(appRoot, 'current'));
  await program.eval('pet', `${NATIVE} native.updateInstall().catch(() => {}); return true;`);
  await waitFor(() => server.requests.some((q) => q.path.startsWith('/pkg/')), { what: 'the download' });
  await program.eval('pet', `${NATIVE} setTimeout(() => native.updateApply(), 100); return true;`);
  // A restart that waited for the download would take hours at this rate.
  await program.reattach({ timeout: 30000 });
  assert.equal((await program.eval('pet', `${NATIVE} return await native.systemInfo();`)).app_version, OLD);
  assert.equal(readlinkSync(path.join(appRoot, 'current')), before);
});

test('a restart that cannot run its target says so, and the program carries on as it was', async (t) => {
  const { desktop, stable, appRoot } = await installed(t);
  const program = await startProgram(desktop, { program: stable, extraEnv: { MV_TEST_UPDATE_FIRST_DELAY_S: '3600' } });
  t.after(() => program.stop());
  // `current` names a version whose program this machine cannot run.
  const broken = path.join(appRoot, 'versions', `${OLD}-unrunnable`);
  mkdirSync(broken);
  writeFileSync(path.join(broken, 'mivora-pet'), 'not a program\n', { mode: 0o755 });
  symlinkSync(`versions/${path.basename(broken)}`, path.join(appRoot, 'current.next'));
  renameSync(path.join(appRoot, 'current.next'), path.join(appRoot, 'current'));
  const pids = () => childStates(program.proc.pid).map((s) => s.split(':')[0]);
  const helpers = pids();

  const bubbleText = () => program.eval('pet', 'const b = document.getElementById("bubble"); return b.hidden ? null : b.textContent;');
  await waitFor(bubbleText, { what: 'the bind hint, the last of the start', timeout: 20000 });

  // The user's way in: an installed update, its card (from the tray item), "现在重启".
  const ready = { version: '99.0.0', notes: '', current: OLD };
  await program.eval('pet', `window.__samePage = true; ${NATIVE} await native.emit('update-ready', ${JSON.stringify(ready)});
    await native.emit('tray', 'update-card'); return true;`);
  const apply = '#card:not([hidden]) [data-up="apply"]';
  await waitFor(() => program.eval('pet', `return !!document.querySelector('${apply}');`), { what: 'the card' });
  await program.eval('pet', `document.querySelector('${apply}').click(); return true;`);
  await waitFor(async () => (await bubbleText()) === '重启失败，退出后再打开就是新版本', { what: 'the failure hint' });
  assert.equal(await program.eval('pet', 'return document.getElementById("card").hidden;'), true);

  const r = await offerInvoke(program, 'updateApply()');
  assert.equal(r.ok, false);
  assert.match(r.error, /cannot restart: .*mivora-pet: Exec format error/);
  // Nothing was ended for the restart: the same page in the same web process, the same helpers.
  assert.equal(await program.eval('pet', 'return window.__samePage;'), true);
  const after = pids();
  assert.ok(helpers.length > 0 && helpers.every((h) => after.includes(h)), `${helpers} / ${after}`);
  // The log still takes lines, and the one-instance socket still hands a second launch over.
  await program.eval('pet', `${NATIVE} await native.log('still here after the failed restart'); return true;`);
  assert.match(program.readLog(), /still here after the failed restart/);
  // (One that found no running instance would stay as a second pet, and be killed at the time limit.)
  await run(path.join(BUILD_DIR, 'mivora-pet'), [], { env: desktop.env, timeout: 20000 });
});

test('a copy in a build folder refuses to install and touches nothing', async (t) => {
  const server = await startUpdateServer(serverCertificate(CA_DIR));
  t.after(() => server.close());
  const desktop = await startDesktop();
  t.after(() => desktop.stop());
  server.setManifest({ version: '999.0.0', platforms: { [PLATFORM]: { url: server.put('x.tar.gz', 'x'), signature: 'eA==', size: 1 } } });
  const program = await startProgram(desktop, { extraEnv: { MV_TEST_UPDATE_ENDPOINT: server.endpoint, MV_TEST_UPDATE_FIRST_DELAY_S: '3600' } });
  t.after(() => program.stop());
  const before = treeHash(BUILD_DIR + '/generated');
  const r = await offerInvoke(program, 'updateInstall()');
  assert.equal(r.ok, false);
  assert.match(r.error, /build folder/);
  assert.ok(!server.requests.some((q) => q.path.startsWith('/pkg/')), 'nothing was downloaded');
  assert.equal(treeHash(BUILD_DIR + '/generated'), before);
});

// A program that trusts the placeholder update key (nobody holds its secret half) can never
// update: a build configured without a key of its own says so loudly, and the release script
// refuses such a program.
test('the placeholder update key: a warning at configure time, a refusal at release time', async (t) => {
  const work = mkdtempSync(path.join(os.tmpdir(), 'mv-release-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const configure = async (dir, ...settings) =>
    (await run('cmake', ['-S', ROOT, '-B', path.join(work, dir), '-DMV_BUILD_TESTS=OFF', ...settings])).stderr;
  assert.match(await configure('placeholder'), /CMake Warning[\s\S]*placeholder update key/);
  const own = readFileSync(path.join(BUILD_DIR, 'test-update-key', 'update.pub')).toString('base64');
  assert.doesNotMatch(await configure('own-key', `-DMV_UPDATE_PUBKEY=${own}`), /placeholder/);

  // The program holds the key as the text of the build setting.
  const placeholder = readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8')
    .match(/^set\(MV_PLACEHOLDER_UPDATE_PUBKEY "([^"]*)"\)$/m)[1];
  const program = path.join(work, 'mivora-pet');
  writeFileSync(program, `#!/bin/sh\n# ${placeholder}\n`, { mode: 0o755 });
  const out = path.join(work, 'release');
  await assert.rejects(run('bash', [path.join(ROOT, 'scripts/release.sh'), '--program', program, '--version', '1.2.3',
    '--key', KEY, '--url', 'https://downloads.example/p.tar.gz', '--out', out]), (e) => /placeholder update key/.test(e.stderr));
  assert.ok(!existsSync(out), 'nothing was made');
});
