import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  queueNew, accept, release, close, openIds, summary, inQuiet, morningAfter,
} from '../../dist/js/notices.js';

const note = (id, extra = {}) => ({ id, ids: [`n${id}`], count: 1, category: 'order', category_name: '订单', text: id, created_at: 100, ...extra });
const ids = (list) => list.map((n) => n.id);

test('accept: new notices bubble newest first, repeats and replacements', () => {
  const q = queueNew();
  assert.deepEqual(ids(accept(q, [note('a', { created_at: 1 }), note('b', { created_at: 3 }), note('c', { created_at: 3 })], false)), ['b', 'c', 'a'],
    'newest first; equal times keep their order');
  assert.deepEqual(accept(q, [note('a', { created_at: 1 })], false), [], 'the same id and count again does nothing');
  assert.equal(q.open.length, 3);
  const more = note('a', { count: 3, text: 'a3', created_at: 9 });
  assert.deepEqual(accept(q, [more], false), [more], 'a higher count is news');
  assert.deepEqual(q.open.map((n) => n.text), ['b', 'c', 'a3'], 'the older entry is replaced, the newer appended');
  assert.deepEqual(q.seen, ['a:1', 'b:1', 'c:1', 'a:3']);
});

test('accept while quiet: normal notices are held, high ones bubble; release lets the held out', () => {
  const q = queueNew();
  const fresh = accept(q, [note('x', { created_at: 1 }), note('hi', { priority: 'high' }), note('y', { created_at: 5 })], true);
  assert.deepEqual(ids(fresh), ['hi']);
  assert.deepEqual(ids(q.held), ['x', 'y']);
  assert.deepEqual(ids(release(q)), ['y', 'x']);
  assert.deepEqual(ids(q.open), ['hi', 'y', 'x']);
  assert.deepEqual(q.held, []);
});

test('after a restart a seen notice comes back without a bubble, held while quiet', () => {
  const q = queueNew(['a:1', 'b:2']);
  assert.deepEqual(accept(q, [note('a'), note('b', { count: 2 })], true), []);
  assert.deepEqual(ids(q.held), ['a', 'b']);
  assert.deepEqual(accept(q, [note('a')], false), [], 'already listed: unchanged');
  assert.deepEqual(ids(q.open), []);
});

test('stored seen keys: only a list of texts counts, the newest 2000 stay', () => {
  for (const stored of [null, 'a:1', { 0: 'a:1' }, ['a:1', 2], 7]) assert.deepEqual(queueNew(stored).seen, [], JSON.stringify(stored));
  const keys = Array.from({ length: 2000 }, (_, i) => `k${i}:1`);
  const q = queueNew(keys);
  accept(q, [note('new')], false);
  assert.equal(q.seen.length, 2000);
  assert.equal(q.seen[0], 'k1:1', 'the 2001st key pushes out the oldest');
  assert.equal(q.seen[1999], 'new:1');
  assert.equal(queueNew([...keys, 'extra:1']).seen[0], 'k1:1');
});

test('bad records from the service are skipped and odd counts count as 1', () => {
  const q = queueNew();
  const fresh = accept(q, [null, 'text', { ids: ['n1'] }, note('ok', { count: 'many' })], false);
  assert.deepEqual(ids(fresh), ['ok']);
  assert.deepEqual(q.seen, ['ok:1']);
  assert.equal(summary([note('a', { count: 0 }), note('b', { count: -2 }), note('c', { count: 3, category_name: '聊天' })]).count, 5);
  assert.equal(summary([note('a', { count: 'x' })]).count, 1);
});

test('a flood: the newest 1000 are taken in one pass, and none bubbles again when sent again', () => {
  // Counts the reads of every notice's id: work that grows with the square of the reply shows here.
  let reads = 0;
  const flood = (n) => Array.from({ length: n }, (_, i) => {
    const record = note(`f${i}`, { created_at: (i * 7) % n, text: `t${i}` });
    const { id } = record;
    delete record.id;
    Object.defineProperty(record, 'id', { get: () => { reads += 1; return id; }, enumerable: true });
    return record;
  });
  const q = queueNew();
  accept(q, [note('f4999', { count: 2, created_at: 0 })], false);
  const reply = flood(5000);
  const fresh = accept(q, reply, false);
  assert.equal(fresh.length, 1000);
  assert.deepEqual([fresh[0].created_at, fresh[999].created_at], [4999, 4000], 'the newest, newest first');
  assert.equal(q.open.length, 1000);
  assert.ok(!q.open.some((n) => n.count === 2), 'a listed notice with the same id is replaced');
  assert.ok(reads < 20 * reply.length, `${reads} id reads for ${reply.length} notices`);
  assert.deepEqual(accept(q, flood(5000), false), [], 'sent again: nothing is news');
  assert.equal(q.open.length, 1000);

  const ties = Array.from({ length: 1500 }, (_, i) => note(`t${i}`, { created_at: i < 600 ? 9 : 5 }));
  const taken = accept(queueNew(), ties, false);
  assert.deepEqual([taken.length, taken.at(-1).id], [1000, 't999'], 'at equal times the first in the reply go');
});

test('fields that are no text or number read as empty, never as a thrown error', () => {
  const odd = { toString: 1 };
  const q = queueNew();
  const [n] = accept(q, [note('o', { text: odd, category_name: odd, count: odd, created_at: odd })], false);
  assert.deepEqual(summary([n]), { title: '', sub: '', count: 1, high: false });
  assert.deepEqual(summary([n, note('p')]).sub, ' 1 · 订单 1');
  assert.equal(inQuiet({ enabled: true, start: odd, end: '08:00' }, new Date(2026, 0, 5, 7, 0)), true);
});

test('close and openIds', () => {
  const q = queueNew();
  accept(q, Array.from({ length: 25 }, (_, i) => note(`m${i}`, { ids: [`n${i}a`, `n${i}b`] })), false);
  const sent = openIds(q);
  assert.equal(sent.length, 40);
  assert.equal(sent[39], 'n19b', 'the ids of the first 20 notices');
  accept(q, [note('h', { ids: ['n0a', 'nh'] })], true);
  close(q, ['n0b', 'nh']);
  assert.equal(q.open.some((n) => n.id === 'm0'), false);
  assert.deepEqual(q.held, [], 'held notices close too');
  close(q, []);
  assert.equal(q.open.length, 24, 'an empty list closes nothing');
  assert.equal(openIds(q, Infinity).length, 48, 'all of them when asked');
});

test('summary of one and of several notices', () => {
  assert.deepEqual(summary([note('a', { text: '快递到了', category_name: '订单', priority: 'high' })]),
    { title: '快递到了', sub: '订单', count: 1, high: true });
  const many = [
    note('a', { category_name: '订单' }), note('b', { category_name: '聊天', count: 3 }),
    note('c', { category_name: '评选' }), note('d', { category_name: '组局' }), note('e', { category_name: 'constructor' }),
  ];
  assert.deepEqual(summary(many), { title: '有 7 条新提醒', sub: '聊天 3 · 订单 1 · 评选 1', count: 7, high: false });
});

test('quiet hours', () => {
  const at = (h, m) => new Date(2026, 0, 5, h, m);
  const night = { enabled: true, start: '23:00', end: '08:00' };
  const cases = [
    [night, at(23, 0), true], [night, at(7, 59), true], [night, at(8, 0), false], [night, at(22, 59), false],
    [{ enabled: true, start: '13:00', end: '14:30' }, at(14, 29), true],
    [{ enabled: true, start: '13:00', end: '14:30' }, at(14, 30), false],
    [{ enabled: true, start: '7', end: '7:5' }, at(7, 4), true],
    [{ enabled: true, start: '9:00', end: '9:00' }, at(9, 0), false],
    [{ ...night, enabled: false }, at(23, 30), false],
    [null, at(23, 30), false],
  ];
  for (const [quiet, now, want] of cases) assert.equal(inQuiet(quiet, now), want, `${JSON.stringify(quiet)} at ${now.getHours()}:${now.getMinutes()}`);
});

test('until morning: 08:00 today before eight, else tomorrow, across month and year ends', () => {
  const cases = [
    [new Date(2026, 4, 3, 7, 59), new Date(2026, 4, 3, 8, 0)],
    [new Date(2026, 4, 3, 8, 0), new Date(2026, 4, 4, 8, 0)],
    [new Date(2026, 0, 31, 22, 15), new Date(2026, 1, 1, 8, 0)],
    [new Date(2026, 11, 31, 23, 59), new Date(2027, 0, 1, 8, 0)],
  ];
  for (const [now, want] of cases) assert.equal(morningAfter(now).getTime(), want.getTime(), now.toString());
});
