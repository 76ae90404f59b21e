// The harness itself: a desktop that cannot be set up, or a test file that gets stuck, leaves no
// process behind and says why it failed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startDesktop, isAlive, waitFor, ROOT, ScriptSocket } from './harness.js';

const run = promisify(execFile);

test('a window manager that exits fails the set-up at once with its own words and stops the rest', async () => {
  const failure = await startDesktop({ windowManager: ['openbox', '--no-such-option'] }).then(() => null, (e) => e);
  assert.ok(failure, 'the set-up failed');
  assert.match(failure.message, /openbox exited with code 1; its output:\n.*--no-such-option/);
  assert.equal(failure.pids.length, 3, 'Xvfb, the bus and the window manager were started');
  assert.deepEqual(failure.pids.filter(isAlive), []);
  assert.equal(existsSync(failure.home), false);
});

test('a stuck test file fails at its time limit and its desktop goes with it', async () => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'mv-e2e-stuck-'));
  const pidFile = path.join(scratch, 'pids.json');
  // Without the runner's own marker, so the inner run is a runner of its own with its own limit.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  try {
    const outcome = await run(process.execPath, ['--test', '--test-timeout=8000', path.join(ROOT, 'tests/e2e/fixtures/stuck-desktop.js')],
      { env: { ...env, MV_E2E_PID_FILE: pidFile }, timeout: 60000 }).then(() => 'passed', (e) => e.stdout);
    assert.match(outcome, /test timed out after 8000ms/);
    const pids = JSON.parse(readFileSync(pidFile, 'utf8'));
    assert.equal(pids.length, 3);
    // The runner reports the time-out without waiting for the file's process, whose exit then
    // kills the desktop: a kill takes effect when the killed process next runs, so give it a moment.
    await waitFor(() => pids.every((pid) => !isAlive(pid)), { what: `the stuck file's desktop (${pids}) to be gone`, timeout: 5000 });
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});

test('a script connection the program closes fails every call at once, also calls made after the close', async (t) => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'mv-e2e-sock-'));
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  // Like a listener that an exec closes right after it took the connection.
  let drop;
  const dropped = new Promise((r) => { drop = r; });
  const server = net.createServer((c) => { c.once('data', () => { c.destroy(); drop(); }); });
  await new Promise((r) => server.listen(path.join(scratch, 's'), r));
  t.after(() => server.close());
  const script = new ScriptSocket(path.join(scratch, 's'));
  await script.connect();
  const pending = script.eval('pet', 'return 1;');
  await dropped;
  await assert.rejects(pending, /the script socket closed/);
  await script.closed;
  // Not "no answer within 90 s": nothing can answer on a closed connection.
  await assert.rejects(script.eval('pet', 'return 1;'), /the script socket closed/);
});
