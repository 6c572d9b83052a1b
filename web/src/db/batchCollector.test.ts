import { describe, expect, test } from 'vitest';
import { BatchCollector } from './batchCollector';

describe('batches bounded by count and bytes', () => {
  test.each([
    ['by count', [1, 1, 1, 1, 1], 2, 100, [2, 2, 1]],
    ['by bytes: [1,1] is 5 bytes of JSON list', [1, 1, 1], 10, 5, [2, 1]],
    ['an item above the limit goes alone', [1, 20, 1], 10, 8, [1, 1, 1]],
    ['nothing', [], 10, 8, []],
  ])('cut %s', (_label, sizes, count, maxBytes, expected) => {
    const collector = new BatchCollector<number>(count, maxBytes);
    const batches = sizes.map((n) => collector.add(n, n)).filter((b) => b !== null);
    const last = collector.finish();
    if (last) batches.push(last);
    expect(batches.map((b) => b.length)).toEqual(expected);
    expect(batches.flat()).toEqual(sizes);
  });
});
