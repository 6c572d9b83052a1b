// A handful of saves cut off by killing the browser (the hundred run in saveCuts.bench.ts).
import { expect, test } from 'vitest';
import { runSaveCuts } from './saveCuts';

test('saves cut off by killing the browser leave a database that opens whole, with every save whole or gone and none shown complete lost', async () => {
  const outcomes = await runSaveCuts(4);
  for (const outcome of outcomes) expect(outcome).toMatchObject({ integrity: 'ok', partial: [], lost: [] });
  expect(outcomes.some((o) => o.whole > 0)).toBe(true);
}, 240_000);
