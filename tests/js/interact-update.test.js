import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tonight, noteLines } from '../../dist/js/interact.js';

test('tonight: the next 22:00 local time strictly after now', () => {
  const local = (...parts) => new Date(...parts);
  const cases = [
    ['21:59', local(2026, 11, 17, 21, 59), local(2026, 11, 17, 22, 0)],
    ['exactly 22:00', local(2026, 11, 17, 22, 0), local(2026, 11, 18, 22, 0)],
    ['23:30', local(2026, 11, 17, 23, 30), local(2026, 11, 18, 22, 0)],
    ['just after midnight', local(2026, 11, 18, 0, 5), local(2026, 11, 18, 22, 0)],
    ['the last night of the year', local(2026, 11, 31, 23, 0), local(2027, 0, 1, 22, 0)],
  ];
  for (const [name, now, expected] of cases) assert.equal(tonight(now), expected.getTime(), name);
});

test('tonight: a daylight-saving change overnight still gives 22:00 on the clock', () => {
  const saved = process.env.TZ;
  process.env.TZ = 'Europe/Berlin';
  try {
    // The clocks go back at 03:00 on 25 October 2026: that day has 25 hours.
    const at = new Date(tonight(new Date(2026, 9, 24, 23, 30)));
    assert.deepEqual([at.getDate(), at.getHours(), at.getMinutes()], [25, 22, 0]);
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('noteLines: split, list marks removed, empty pieces dropped, at most four', () => {
  const cases = [
    ['1. 修复闪退；2、新增串门\n- 更快\n\n• 更稳;更省电', ['修复闪退', '新增串门', '更快', '更稳']],
    ['· 一\r\n* 二  ', ['一', '二']],
    ['10.5 倍速度', ['倍速度']],
    ['  \n；;\n-', []],
    ['', []],
    [undefined, []],
    ['<b>粗体</b>', ['<b>粗体</b>']],
  ];
  for (const [notes, expected] of cases) assert.deepEqual(noteLines(notes), expected, JSON.stringify(notes));
});
