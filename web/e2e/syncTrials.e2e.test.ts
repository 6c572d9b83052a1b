// Random trials of two and three clients of one organisation, with links cut and dead, pages
// frozen or offline, clocks hours off, sign-outs, and folders deleted while nodes move into them,
// at random points: each must end with every client equal to PostgreSQL and no write lost. The suite runs one fixed seed of each; SYNC_TRIALS=20 runs twenty of each (npm run
// trials:sync), and SYNC_TRIAL_SEEDS=7,12 reruns the given seeds.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startStandIn, type StandIn } from './standIn';
import { installAudit, runTrial, type TrialResult } from './syncTrial';

const COUNT = Number(process.env.SYNC_TRIALS ?? 1);
const SEEDS = process.env.SYNC_TRIAL_SEEDS?.split(',').map(Number) ?? Array.from({ length: COUNT }, (_, i) => i + 1);
const GROUPS = [
  { name: 'two', emails: ['lead@demo.brinewell.test', 'researcher@demo.brinewell.test'] },
  { name: 'three', emails: ['admin@demo.brinewell.test', 'researcher@demo.brinewell.test', 'viewer@demo.brinewell.test'] },
];

let standIn: StandIn;

beforeAll(async () => {
  // tokens of two minutes: the clocks that are off meet their expiry within a trial
  standIn = await startStandIn('trials', { heartbeatMs: 1000, accessTokenSeconds: 120 });
  await installAudit(standIn);
}, 240_000);
afterAll(async () => {
  await standIn?.stop();
});

for (const { name, emails } of GROUPS)
  describe(`${name}-client trials`, () => {
    const results: TrialResult[] = [];

    test.each(SEEDS)(
      'seed %i ends equal to PostgreSQL with no write lost',
      async (seed) => {
        const result = await runTrial(standIn, seed, emails);
        results.push(result);
        if (result.problems.length > 0) {
          console.error(`${name}-client trial, seed ${seed}:\n  ${result.problems.join('\n  ')}\nevents:\n  ${result.events.join('\n  ')}`);
        }
        expect(result.problems).toEqual([]);
      },
      300_000,
    );

    afterAll(() => {
      const equal = results.filter((r) => r.problems.length === 0);
      const writes = results.reduce((n, r) => n + r.writes, 0);
      const notices = results.reduce((n, r) => n + r.notices, 0);
      console.log(
        `${name}-client trials: ${equal.length} of ${results.length} ended equal to PostgreSQL with no write lost ` +
          `(${writes} writes, ${notices} notices; failed seeds: ${
            results
              .filter((r) => r.problems.length > 0)
              .map((r) => r.seed)
              .join(', ') || 'none'
          })`,
      );
    });
  });
