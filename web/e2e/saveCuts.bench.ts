// A hundred saves cut off by killing the browser (SAVE_CUTS sets how many; SAVE_CUTS_IN_STEPS=1
// saves in steps with small writes between): prints each outcome and the totals.
// `npm run bench:sync -- e2e/saveCuts.bench.ts` runs it.
import { expect, test } from 'vitest';
import { runSaveCuts } from './saveCuts';
import { browserDiscards } from './saveCutLosses';

const CUTS = Number(process.env.SAVE_CUTS ?? 100);
const IN_STEPS = process.env.SAVE_CUTS_IN_STEPS === '1';

test(`${CUTS} saves${IN_STEPS ? ' in steps' : ''} cut off by killing the browser`, async () => {
  const outcomes = await runSaveCuts(CUTS, { inSteps: IN_STEPS, onOutcome: (o) => console.log(JSON.stringify(o)) });
  const failed = outcomes.filter((o) => o.integrity !== 'ok' || o.partial.length > 0 || o.lost.length > 0 || o.lostWrites.length > 0);
  const shown = outcomes.reduce((sum, o) => sum + o.shownComplete, 0);
  const torn = outcomes.filter((o) => o.tornLog).length;
  const discards = outcomes.filter((o) => o.storageLoss.length > 0).length;
  console.log(
    `cuts ${outcomes.length}, failed ${failed.length}, saves shown complete ${shown}, kept whole at the end ${outcomes.at(-1)?.whole ?? 0}, ` +
      `kills that tore the browser's log ${torn}, stores the browser discarded ${discards}, ` +
      `small writes answered ${outcomes.reduce((sum, o) => sum + o.writes, 0)} (during a save ${outcomes.reduce((sum, o) => sum + o.writesDuringSaves, 0)})`,
  );
  browserDiscards(outcomes);
  expect(failed).toEqual([]);
}, 3_600_000);
