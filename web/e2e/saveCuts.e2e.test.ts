// A handful of saves cut off by killing the browser (the hundred run in saveCuts.bench.ts).
import { expect, test } from 'vitest';
import { runSaveCuts } from './saveCuts';
import { browserDiscards } from './saveCutLosses';

// A kill inside a write of Chromium's own log leaves it torn, and Chromium discards the whole
// store at an opening after that ("IndexedDB (database was corrupt): checksum mismatch"): from
// such a discard on, the saves it held are the browser's loss, printed here and counted by the
// benchmark. Any other loss, and a discard without a torn log before it, fails the test.
test.each([
  ['in one transaction each', false],
  ['in steps, small writes going between their statements', true],
])(
  'saves %s cut off by killing the browser leave a database that opens whole, with every save whole or gone and nothing shown complete lost',
  async (_, inSteps) => {
    const outcomes = await runSaveCuts(4, { inSteps });
    const discards = browserDiscards(outcomes);
    for (const outcome of outcomes) {
      expect(outcome).toMatchObject({ integrity: 'ok', partial: [] });
      const discard = discards.get(outcome.cut);
      if (discard) console.warn(`cut ${outcome.cut}: ${discard}; lost ${outcome.lost.length} saves and ${outcome.lostWrites.length} writes`);
      else expect({ lost: outcome.lost, lostWrites: outcome.lostWrites }).toEqual({ lost: [], lostWrites: [] });
    }
    expect(outcomes.some((o) => o.whole > 0)).toBe(true);
    // the writes did not wait for the saves' ends
    if (inSteps) expect(outcomes.reduce((sum, o) => sum + o.writesDuringSaves, 0)).toBeGreaterThan(0);
  },
  240_000,
);
