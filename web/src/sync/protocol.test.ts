import { expect, test } from 'vitest';
import { readAheadInGroups } from './protocol';

/** A source whose items arrive when the test says so. */
function source<T>() {
  const waiting: ((result: IteratorResult<T> | Error) => void)[] = [];
  const arrived: (IteratorResult<T> | Error)[] = [];
  const iterable: AsyncIterable<T> = {
    [Symbol.asyncIterator]: () => ({
      next: () =>
        new Promise<IteratorResult<T>>((resolve, reject) => {
          const settle = (r: IteratorResult<T> | Error) => (r instanceof Error ? reject(r) : resolve(r));
          const ready = arrived.shift();
          if (ready) settle(ready);
          else waiting.push(settle);
        }),
    }),
  };
  const put = (r: IteratorResult<T> | Error) => {
    const next = waiting.shift();
    if (next) next(r);
    else arrived.push(r);
  };
  return { iterable, arrive: (value: T) => put({ value, done: false }), fail: (e: Error) => put(e), end: () => put({ value: undefined, done: true }) };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test('groups the items that have arrived, at most the limit, and then the ones that come later', async () => {
  const s = source<number>();
  for (const n of [1, 2, 3, 4, 5]) s.arrive(n);
  const groups = readAheadInGroups(s.iterable, 3);
  await tick();
  expect((await groups.next()).value).toEqual([1, 2, 3]);
  expect((await groups.next()).value).toEqual([4, 5]);
  const later = groups.next();
  s.arrive(6);
  expect((await later).value).toEqual([6]);
  s.arrive(7);
  s.end();
  await tick();
  expect((await groups.next()).value).toEqual([7]);
  expect((await groups.next()).done).toBe(true);
});

test('the source is read ahead while the consumer handles a group', async () => {
  const s = source<number>();
  let asked = 0;
  const counted: AsyncIterable<number> = {
    [Symbol.asyncIterator]: () => {
      const inner = s.iterable[Symbol.asyncIterator]();
      return { next: () => (asked++, inner.next()) };
    },
  };
  for (const n of [1, 2, 3]) s.arrive(n);
  const groups = readAheadInGroups(counted, 3);
  await tick();
  expect((await groups.next()).value).toEqual([1, 2, 3]);
  // the group is still being handled: three more are asked for, and those that come are the next group
  expect(asked).toBe(6);
  s.arrive(4);
  s.arrive(5);
  await tick();
  expect((await groups.next()).value).toEqual([4, 5]);
});

test('a failure comes in its turn, after the items that arrived before it', async () => {
  const s = source<number>();
  s.arrive(1);
  s.arrive(2);
  s.fail(new Error('connection reset'));
  s.arrive(3);
  const groups = readAheadInGroups(s.iterable, 8);
  await tick();
  expect((await groups.next()).value).toEqual([1, 2]);
  await expect(groups.next()).rejects.toThrow('connection reset');
});
