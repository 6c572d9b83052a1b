// The torn ends of a LevelDB log that the save cuts look for, on logs written here.
import { expect, test } from 'vitest';
import { logTail } from './leveldbLogTail';

const BLOCK = 32 * 1024;

/** A log of records as LevelDB lays them out: fragments within 32 KiB blocks (checksums left zero). */
function log(lengths: number[]): Uint8Array {
  const out: number[] = [];
  for (const length of lengths) {
    let left = length;
    let first = true;
    do {
      const room = BLOCK - (out.length % BLOCK);
      if (room < 7) {
        out.push(...new Array(room).fill(0));
        continue;
      }
      const take = Math.min(left, room - 7);
      const type = first && take === left ? 1 : first ? 2 : take === left ? 4 : 3;
      out.push(0, 0, 0, 0, take & 0xff, take >> 8, type, ...new Array(take).fill(7));
      left -= take;
      first = false;
    } while (left > 0);
  }
  return Uint8Array.from(out);
}

test.each([
  ['records whole', log([100, 40_000, 5]), 'whole'],
  ['a record spanning blocks, whole', log([70_000]), 'whole'],
  ['the last fragment cut short', log([100, 200]).subarray(0, 250), 'fragment cut short'],
  ['a header cut short', log([100, 200]).subarray(0, 110), 'fragment cut short'],
  ['a record spanning blocks cut after its first block', log([70_000]).subarray(0, BLOCK), 'record without its end'],
  ['nothing written', new Uint8Array(0), 'whole'],
] as const)('%s', (_name, bytes, tail) => {
  expect(logTail(bytes)).toBe(tail);
});
