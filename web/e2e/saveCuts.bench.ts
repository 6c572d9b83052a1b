// A hundred saves cut off by killing the browser (SAVE_CUTS sets how many): prints each outcome
// and the totals. `npm run bench:sync -- e2e/saveCuts.bench.ts` runs it.
import { expect, test } from 'vitest';
import { runSaveCuts } from './saveCuts';
import { browserDiscards } from './saveCutLosses';

const CUTS = Number(process.env.SAVE_CUTS ?? 100);

test(`${CUTS} saves cut off by killing the browser`, async () => {
  const outcomes = await runSaveCuts(CUTS, { onOutcome: (o) => console.log(JSON.stringify(o)) });
  const failed = outcomes.filter((o) => o.integrity !== 'ok' || o.partial.length > 0 || o.lost.length > 0);
  const shown = outcomes.reduce((sum, o) => sum + o.shownComplete, 0);
  const torn = outcomes.filter((o) => o.tornLog).length;
  const discards = outcomes.filter((o) => o.storageLoss.length > 0).length;
  console.log(
    `cuts ${outcomes.length}, failed ${failed.length}, saves shown complete ${shown}, kept whole at the end ${outcomes.at(-1)?.whole ?? 0}, ` +
      `kills that tore the browser's log ${torn}, stores the browser discarded ${discards}`,
  );
  browserDiscards(outcomes);
  expect(failed).toEqual([]);
}, 3_600_000);
