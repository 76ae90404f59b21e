import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareVersion, mustUpdate } from '../../dist/js/version.js';

test('compareVersion: the first three parts compare as numbers', () => {
  const cases = [
    ['1.0.10', '1.0.9', 1],
    ['1.0.9', '1.0.10', -1],
    ['1.2', '1.2.0', 0],
    ['1.2.3.9', '1.2.3', 0],
    ['1.x.3', '1.0.3', 0],
    ['2.0.0', '1.99.99', 1],
    ['1.0.9', '1.0.9', 0],
    [' 1.+2.3rc1', '1.2.3', 0],
    ['v1.1.0', '0.1.0', 0],
    ['', '0.0.0', 0],
    ['1.-1.0', '1.0.0', -1],
    [undefined, '0.0.1', -1],
  ];
  for (const [a, b, expected] of cases) assert.equal(compareVersion(a, b), expected, `${a} against ${b}`);
});

test('mustUpdate: only a plain x.y.z minimum above the running version forces an update', () => {
  const cases = [
    ['1.0.9', '1.1.0', true],
    ['1.0.9', '1.0.10', true],
    ['1.0.9', '1.0.9', false],
    ['1.0.9', '1.1', false],
    ['1.0.9', 'v1.1.0', false],
    ['1.0.9', '1.1.0 ', false],
    ['1.0.9', '1.1.0.1', false],
    ['1.0.9', '１.1.0', false],
    ['1.0.9', undefined, false],
    ['1.0.9', 110, false],
    ['2.0.0', '1.1.0', false],
  ];
  for (const [current, min, expected] of cases) assert.equal(mustUpdate(current, min), expected, `${current} below ${min}`);
});
