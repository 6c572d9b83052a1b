// Benchmark, not a test: the upload of a stored sequencing run (BENCH_ROWS read rows, 100,000 by
// default, of BENCH_BASES bases, 150 by default) from the local database over memory, through a
// backend stand-in that answers at once. Figures with baselines measured in the same run:
// - the time until the first batch is sent, against reading the run's whole transaction back
//   from the upload queue in one query (what the upload did before it sent anything);
// - the longest wait of a small query asked every few milliseconds during the upload, against
//   the same query on an idle database;
// - storing the run with the queue's transaction index, against storing it without that index.
// Run: npm run bench:tree -- uploadQueue
import { afterAll, beforeAll, expect, test } from 'vitest';
import { bulkInsertJSON1 } from '../src/db/bulkInsertJSON1';
import type { LocalDatabase } from '../src/db/localDatabase';
import { RAW_FASTQ } from '../src/import/replyTables';
import { uploadData, type TableClient } from '../src/sync/connector/uploadData';
import { memoryDatabase } from '../src/test/memoryDatabase';
import { figureReport, ms, timed } from './support';

const ROWS = Number(process.env.BENCH_ROWS ?? 100_000);
const BASES = Number(process.env.BENCH_BASES ?? 150);
const BASE_TEXT = Array.from({ length: BASES + 64 }, (_, j) => 'ACGT'[(j * 7) % 4]).join('');
const QUALITY_TEXT = Array.from({ length: BASES + 64 }, (_, j) => String.fromCharCode(35 + (j % 40))).join('');

const row = (i: number) => ({
  id: crypto.randomUUID(),
  feature_id: `read-${i}`,
  sequence: BASE_TEXT.slice(i % 64, (i % 64) + BASES),
  quality: QUALITY_TEXT.slice(i % 61, (i % 61) + BASES),
  quality_median: 38,
  read: i,
  ch: i % 512,
  user_id: 'user',
  org_id: 'org',
  sample_id: 'sample',
  raw_data_id: 'raw',
});

const report = figureReport();
let db: LocalDatabase;
let rows: ReturnType<typeof row>[];
const quiet = { log: console.log, error: console.error, info: console.info };

beforeAll(async () => {
  db = await memoryDatabase();
  rows = Array.from({ length: ROWS }, (_, i) => row(i));
  console.info = () => undefined;
}, 600_000);
afterAll(async () => {
  Object.assign(console, quiet);
  await db.close();
});

async function store(): Promise<number> {
  await db.execute('UPDATE temp.ps_session SET capture = 0');
  await db.execute('DELETE FROM raw_fastq_data');
  await db.execute('DELETE FROM ps_crud');
  await db.execute('UPDATE temp.ps_session SET capture = 1');
  return timed(() => db.writeTransaction((tx) => bulkInsertJSON1(tx, RAW_FASTQ.table, RAW_FASTQ.columns, rows)));
}

test(`upload of ${ROWS} stored read rows`, async () => {
  // Alternately without and with the index, the better of two runs each.
  const withoutIndex: number[] = [];
  const withIndex: number[] = [];
  for (let run = 0; run < 2; run++) {
    await db.execute('DROP INDEX ps_crud_tx');
    withoutIndex.push(await store());
    await db.execute('CREATE INDEX ps_crud_tx ON ps_crud (tx_id, tbl, op)');
    withIndex.push(await store());
  }

  const wholeRead = await timed(() => db.getAll('SELECT id, tx_id, tbl, row_id, op, data FROM ps_crud ORDER BY id'));
  const idleQuery = await timed(() => db.getAll('SELECT count(*) FROM organizations'));
  const inBatches = await timed(async () => {
    for await (const batch of (await db.getNextCrudTransaction())!.batches(10_000, 32 * 1024 * 1024)) void batch;
  });

  let firstBatch = 0;
  let batches = 0;
  const started = performance.now();
  const client = {
    from: () => ({
      upsert: async () => {
        if (batches++ === 0) firstBatch = performance.now() - started;
        return { error: null, status: 201 };
      },
    }),
  } as unknown as TableClient;
  let longestWait = 0;
  let done = false;
  const probe = (async () => {
    while (!done) {
      longestWait = Math.max(longestWait, await timed(() => db.getAll('SELECT count(*) FROM organizations')));
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  })();
  console.log = console.error = () => undefined;
  const whole = await timed(() => uploadData(client, db));
  Object.assign(console, quiet);
  done = true;
  await probe;
  expect(await db.getNextCrudTransaction()).toBeNull();

  report(`upload of ${ROWS} read rows of ${BASES} bases from the local database over memory, ${batches} batches`);
  report(`  first batch sent after ${ms(firstBatch)}; reading the whole transaction in one query ${ms(wholeRead)} (${(firstBatch / wholeRead).toFixed(3)} x)`);
  report(`  whole upload ${ms(whole)} (${(whole / wholeRead).toFixed(2)} x the one read); reading it in batches alone ${ms(inBatches)}`);
  report(`  longest wait of a small query during the upload ${ms(longestWait)}, idle ${ms(idleQuery)}`);
  const [indexed, plain] = [Math.min(...withIndex), Math.min(...withoutIndex)];
  report(`  storing the run: with the queue's transaction index ${ms(indexed)}, without ${ms(plain)} (${(indexed / plain).toFixed(2)} x)`);
});
