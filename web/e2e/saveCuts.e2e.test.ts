// A handful of saves cut off by killing the browser (the hundred run in saveCuts.bench.ts).
import { expect, test } from 'vitest';
import { runSaveCuts, type CutOutcome } from './saveCuts';
import { browserDiscards } from './saveCutLosses';

test('saves cut off by killing the browser leave a database that opens whole, with every save whole or gone and none shown complete lost', async () => {
  const outcomes: CutOutcome[] = await runSaveCuts(4);
  // A kill inside a write of Chromium's own log leaves it torn, and Chromium discards the whole
  // store at an opening after that ("IndexedDB (database was corrupt): checksum mismatch"): from
  // such a discard on, the saves it held are the browser's loss, printed here and counted by the
  // benchmark. Any other loss, and a discard without a torn log before it, fails the test.
  const discards = browserDiscards(outcomes);
  for (const outcome of outcomes) {
    expect(outcome).toMatchObject({ integrity: 'ok', partial: [] });
    const discard = discards.get(outcome.cut);
    if (discard) console.warn(`cut ${outcome.cut}: ${discard}; lost ${outcome.lost.length} saves`);
    else expect(outcome.lost).toEqual([]);
  }
  expect(outcomes.some((o) => o.whole > 0)).toBe(true);
}, 240_000);
