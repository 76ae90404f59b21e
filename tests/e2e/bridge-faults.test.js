// Faults found in the bridge by review and fuzzing, through the real channel of the real
// program: whatever a page sends is answered with a rejection string and never ends the
// program; nesting is refused before anything recurses over it; a name is matched whole;
// a result keeps its key order; arguments that cannot be sent reject instead of throwing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, startProgram } from './harness.js';

const NATIVE = 'const { native } = await import("/js/native.js");';

// Runs a script in the settings page; a program that dies fails the call instead of hanging it.
function evalIn(program, script) {
  const ended = program.proc.exited.then(({ code, signal }) => {
    throw new Error(`the program ended (${signal || code})`);
  });
  return Promise.race([program.eval('settings', script), ended]);
}

// Posts each raw message on the page's channel and hands back how each was answered.
function postRaw(program, messages) {
  return evalIn(program, `
    const channel = window.webkit.messageHandlers.mvpet;
    const out = [];
    for (const m of ${messages}) {
      const reply = await channel.postMessage(m);
      out.push(typeof reply === 'string' ? JSON.parse(reply) : { raw: String(reply) });
    }
    return out;`);
}

const deep = (n, open, close, inner = '1') => `${open.repeat(n)}${inner}${close.repeat(n)}`;

test('the bridge under hostile and broken messages', { timeout: 180000 }, async (t) => {
  const desktop = await startDesktop({ compositor: false });
  t.after(() => desktop.stop());
  const program = await startProgram(desktop);
  t.after(() => program.stop());

  await t.test('members of the wrong type or missing are rejected with a string', async () => {
    const cases = [
      ['event name a number', "{ kind: 'shell', cmd: 'event|listen', args: JSON.stringify({ event: 5 }) }"],
      ['event name missing', "{ kind: 'shell', cmd: 'event|listen', args: '{}' }"],
      ['arguments an array', "{ kind: 'shell', cmd: 'event|listen', args: '[1,2]' }"],
      ['payload a number', "{ kind: 'shell', cmd: 'event|emit', args: JSON.stringify({ event: 'x', payload: 5 }) }"],
      ['payload an object', "{ kind: 'shell', cmd: 'event|emit', args: JSON.stringify({ event: 'x', payload: { a: 1 } }) }"],
      ['payload not JSON', "{ kind: 'shell', cmd: 'event|emit', args: JSON.stringify({ event: 'x', payload: '{' }) }"],
      ['listener id a string', "{ kind: 'shell', cmd: 'event|unlisten', args: JSON.stringify({ event: 'x', id: '1' }) }"],
      ['listener id missing', "{ kind: 'shell', cmd: 'event|unlisten', args: JSON.stringify({ event: 'x' }) }"],
      ['kind a number', "{ kind: 5, cmd: 'system_info', args: '{}' }"],
      ['command name a number', "{ kind: 'invoke', cmd: 7, args: '{}' }"],
      ['arguments an object, not text', "{ kind: 'invoke', cmd: 'system_info', args: {} }"],
      ['nothing at all', '{}'],
      ['a string in place of the message', "'system_info'"],
      ['a command argument of the wrong type', "{ kind: 'invoke', cmd: 'pet_move', args: JSON.stringify({ x: '1', y: 2 }) }"],
      ['a tray record of the wrong shape', "{ kind: 'invoke', cmd: 'tray_update', args: JSON.stringify({ info: { name: 5 } }) }"],
      ['arguments not JSON', "{ kind: 'invoke', cmd: 'system_info', args: '{\"a\":' }"],
    ];
    const replies = await postRaw(program, `[${cases.map(([, m]) => m).join(',')}]`);
    cases.forEach(([what], i) => {
      assert.equal(replies[i].ok, false, what);
      assert.equal(typeof replies[i].error, 'string', what);
    });
    const [absentArgs] = await postRaw(program, "[{ kind: 'invoke', cmd: 'system_info' }]");
    assert.equal(absentArgs.ok, true, 'absent arguments read as none');
    assert.equal(program.proc.exitCode, null, 'the program is still running');
  });

  await t.test('nesting beyond 512 levels is refused as an argument error', async () => {
    const cases = [
      ['command arguments 100,000 deep', `{ kind: 'invoke', cmd: 'system_info', args: ${JSON.stringify(deep(100000, '[', ']'))} }`],
      ['an unread member of api_call 50,000 deep', `{ kind: 'invoke', cmd: 'api_call', args: ${JSON.stringify(
        `{"method":"GET","path":"/api/desktopPet/x","extra":${deep(50000, '{"k":', '}', 'null')}}`)} }`],
      ['an event payload 100,000 deep', `{ kind: 'shell', cmd: 'event|emit', args: JSON.stringify({ event: 'deep', payload: ${JSON.stringify(deep(100000, '[', ']'))} }) }`],
    ];
    const replies = await postRaw(program, `[${cases.map(([, m]) => m).join(',')}]`);
    cases.forEach(([what], i) => {
      assert.equal(replies[i].ok, false, what);
      assert.match(replies[i].error, /nested deeper than 512/, what);
    });
    const [fine] = await postRaw(program, `[{ kind: 'shell', cmd: 'event|emit', args: JSON.stringify({ event: 'deep', payload: ${JSON.stringify(deep(500, '[', ']'))} }) }]`);
    assert.equal(fine.ok, true, '500 levels are fine');
    assert.equal(program.proc.exitCode, null, 'the program is still running');
  });

  await t.test('a command name is matched whole, a NUL included', async () => {
    const result = await evalIn(program, `${NATIVE}
      try { await native.invoke('system_info\\u0000junk'); return 'ran'; } catch (e) { return e; }`);
    assert.equal(typeof result, 'string');
    assert.match(result, /not found/);
  });

  await t.test('a result reaches the page with its keys in order', async () => {
    const keys = await evalIn(program, `${NATIVE} return Object.keys(await native.systemInfo());`);
    assert.deepEqual(keys, ['os', 'os_version', 'app_version', 'host_name']);
  });

  await t.test('arguments that cannot be sent reject with a string; nothing throws', async () => {
    const outcomes = await evalIn(program, `${NATIVE}
      const cyclic = {}; cyclic.self = cyclic;
      let tooDeep = []; for (let i = 0; i < 1e6; i++) tooDeep = [tooDeep];
      const calls = {
        cyclic: () => native.invoke('debug_log', { line: cyclic }),
        tooDeep: () => native.invoke('debug_log', { line: tooDeep }),
        bigint: () => native.invoke('debug_log', { line: 1n }),
        emitCyclic: () => native.emit('x', cyclic),
      };
      const out = {};
      for (const [name, call] of Object.entries(calls)) {
        let promise;
        try { promise = call(); } catch (e) { out[name] = 'threw'; continue; }
        try { await promise; out[name] = 'resolved'; } catch (e) { out[name] = typeof e === 'string' ? e : 'rejected with ' + e; }
      }
      return out;`);
    for (const [name, outcome] of Object.entries(outcomes)) {
      assert.match(outcome, /^invalid (args|payload).*cannot be sent as JSON/, name);
    }
    assert.equal(Object.keys(outcomes).length, 4);
  });
});
