// Benchmark, not a test: the erasure of a sign-out on a local database of 400,000 rows, as a
// synchronisation leaves them: raw reads of real runs in turn (Illumina reads of 72 bases, and
// one in some 260 a nanopore read of several thousand), with the organisation's tree, on a page
// with a browser profile of its own on disk in the platform's storage mode. Measured in the same run:
// the insert of the same rows (the baseline) and the erasure row by row through the capture
// triggers, as it was done before.
// Run: npm run bench:sync -- e2e/signOutErase   (BENCH_ROWS=100000 for a smaller database)
import { mkdtempSync, readFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchPersistent } from './browser';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG as ORG } from './syncPages';

const ROWS = Number(process.env.BENCH_ROWS ?? 400_000);
const REAL = '/work/shared/realdata/fastq';
let s: StandIn;

/** The reads of a FASTQ file, four lines each. */
function readsOf(file: string): { sequence: string; quality: string }[] {
  const lines = gunzipSync(readFileSync(join(REAL, file)))
    .toString('latin1')
    .split('\n');
  const reads = [];
  for (let i = 0; i + 3 < lines.length; i += 4) reads.push({ sequence: lines[i + 1], quality: lines[i + 3] });
  return reads;
}
const SHAPES = [...readsOf('SRR059298_first5000.fastq.gz'), ...readsOf('qcat_rbk004.fastq.gz'), ...readsOf('qcat_nbd103.fastq.gz')];

beforeAll(async () => {
  s = await startStandIn('bench-erase');
});
afterAll(async () => {
  await s?.stop();
});

const seconds = (ms: number) => (ms / 1000).toFixed(2);

/** Fills the local database with `ROWS` synchronised rows; answers the ms it took. */
async function fill(page: Page, prefix: string): Promise<number> {
  return page.evaluate(
    async ([n, org, p, shapes]) => {
      const started = performance.now();
      await window.harness.insertSyncedReads(n, org, p, shapes);
      return performance.now() - started;
    },
    [ROWS, ORG, prefix, SHAPES] as const,
  );
}

const localRows = async (page: Page) =>
  (await page.evaluate(() => window.harness.query('SELECT (SELECT count(*) FROM raw_fastq_data) + (SELECT count(*) FROM file_nodes) AS n')))[0].n as number;

test(`sign-out with ${ROWS} local rows`, async () => {
  const profile = mkdtempSync(join(s.dir, 'profile-'));
  const context = await launchPersistent(profile, { viewport: { width: 1280, height: 800 } });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`${s.pageUrl}/`);
    await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
    const signIn = async () => {
      const error = await page.evaluate(([e, p]) => window.harness.signIn(e, p), ['researcher@demo.brinewell.test', s.seedPassword]);
      if (error) throw new Error(error);
      await page.waitForFunction(() => window.harness.status().hasSynced, null, { polling: 50, timeout: 600_000 });
    };

    await signIn();
    const firstFillMs = await fill(page, 'before');
    const held = await localRows(page);
    const [{ mib }] = await page.evaluate(() =>
      window.harness.query('SELECT round(page_count * page_size / 1048576.0) AS mib FROM pragma_page_count, pragma_page_size'),
    );
    const rowByRowMs = await page.evaluate(() => window.harness.eraseRowByRow());
    if ((await localRows(page)) !== 0) throw new Error('the erasure row by row left rows');

    const fillMs = await fill(page, 'now');
    const { backendMs, erasureMs } = await page.evaluate(() => window.harness.timedSignOut());
    if ((await localRows(page)) !== 0) throw new Error('the sign-out left rows');
    await signIn();

    console.log(
      [
        `sign-out with ${held} local rows (${ROWS} raw reads and the organisation's tree; database ${mib} MiB):`,
        `  insert of the rows (baseline): ${seconds(firstFillMs)} s, again ${seconds(fillMs)} s`,
        `  erasure row by row through the capture triggers: ${seconds(rowByRowMs)} s; ratio to the insert ${(rowByRowMs / firstFillMs).toFixed(2)}`,
        `  sign-out now: the backend's ${seconds(backendMs)} s, then the erasure ${seconds(erasureMs)} s; the erasure's ratio to the insert ` +
          `${(erasureMs / fillMs).toFixed(2)}, to the erasure row by row ${(erasureMs / rowByRowMs).toFixed(3)}`,
      ].join('\n'),
    );
  } finally {
    await context.close();
    await rm(profile, { recursive: true, force: true, maxRetries: 5 }).catch(() => undefined);
  }
});
