// A handful of saves cut off by killing the browser (the hundred run in saveCuts.bench.ts).
import { expect, test } from 'vitest';
import { runSaveCuts } from './saveCuts';

test('saves cut off by killing the browser leave a database that opens whole, with every save whole or gone and none shown complete lost', async () => {
  const outcomes = await runSaveCuts(4);
  // Now and then Chromium finds its own store for the origin damaged after the kill ("IndexedDB
  // (database was corrupt): checksum mismatch") and begins it anew, which the page reports: the
  // saves it held are gone with it, and from that cut on the missing ones are the browser's loss,
  // printed here and counted by the benchmark. The database the page opens must still be whole.
  let discarded = false;
  for (const outcome of outcomes) {
    discarded ||= outcome.storageLoss.length > 0;
    expect(outcome).toMatchObject({ integrity: 'ok', partial: [] });
    if (discarded) console.warn(`cut ${outcome.cut}: the browser began its store anew (${outcome.storageLoss.join('; ')}); lost ${outcome.lost.length} saves`);
    else expect(outcome.lost).toEqual([]);
  }
  expect(outcomes.some((o) => o.whole > 0)).toBe(true);
}, 240_000);
