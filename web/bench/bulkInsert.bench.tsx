// Benchmark, not a test: storing a sequencing run's read rows (BENCH_ROWS, 20,000 by default, of
// BENCH_BASES bases, 100 by default) in
// the local database over memory, the way the processing flow does, in one write transaction.
// Each figure comes with baselines measured in the same run:
// - the same statement with change capture off (the rows are not queued for upload), so the
//   ratio is what the upload queue costs;
// - the list as one JSON text against the reply's bytes in parts of 8 MiB;
// - reading the reply in parts against JSON.parse of the same text;
// - the statement over json_each, which gives each row as text that every column parses again,
//   against jsonb_each, which gives each row in its parsed form.
// Run: npm run bench:tree -- bulkInsert
import { afterAll, beforeAll, expect, test } from 'vitest';
import { bulkInsertJSON1, bulkInsertSql } from '../src/db/bulkInsertJSON1';
import type { JsonRowList } from '../src/db/jsonRowList';
import { readReplyBytes } from '../src/import/replyBytes';
import { RAW_FASTQ } from '../src/import/replyTables';
import type { LocalDatabase } from '../src/db/localDatabase';
import { memoryDatabase } from '../src/test/memoryDatabase';
import { timed } from './support';

const ROWS = Number(process.env.BENCH_ROWS ?? 20_000);
/** The read length: 100 for short reads, a few thousand for nanopore reads. */
const BASES = Number(process.env.BENCH_BASES ?? 100);

// Bases and qualities cut from two long texts at an offset of the row's own.
const BASE_TEXT = Array.from({ length: BASES + 64 }, (_, j) => 'ACGT'[(j * 13) % 4]).join('');
const QUALITY_TEXT = Array.from({ length: BASES + 64 }, (_, j) => String.fromCharCode(35 + (j % 40))).join('');

function readRow(i: number) {
  const sequence = BASE_TEXT.slice(i % 64, (i % 64) + BASES);
  const quality = QUALITY_TEXT.slice(i % 61, (i % 61) + BASES);
  return {
    id: crypto.randomUUID(),
    feature_id: `read-${i}`,
    sequence,
    quality,
    quality_median: 38,
    run_id: null,
    read: 0,
    ch: 0,
    start_time: null,
    sample_id_fastq: null,
    barcode: null,
    barcode_alias: null,
    parent_read_id: null,
    basecall_model_version_id: null,
    flow_cell_id: null,
    protocol_group_id: null,
    user_id: 'user',
    org_id: 'org',
    sample_id: 'sample',
    raw_data_id: 'raw',
  };
}

let db: LocalDatabase;
let rows: ReturnType<typeof readRow>[];
let replyText: string;
let reply: Uint8Array;
const quiet = { info: console.info, debug: console.debug };

beforeAll(async () => {
  db = await memoryDatabase();
  // the page size and the page cache of the page's database during a save
  await db.execute('PRAGMA page_size = 32768');
  await db.execute('VACUUM');
  await db.execute('PRAGMA cache_size = -262144');
  rows = Array.from({ length: ROWS }, (_, i) => readRow(i));
  replyText = JSON.stringify({ status: 'Success', report: { raw_sequences: rows } });
  reply = new TextEncoder().encode(replyText);
  console.info = console.debug = () => undefined;
}, 600_000);
afterAll(async () => {
  Object.assign(console, quiet);
  await db.close();
});

/** Where a save's bytes go: what it wrote to the file system, and the pages it added. */
const written: Record<string, { bytes: number; journal: number; pages: number }> = {};

async function store(list: unknown, capture: boolean, label = ''): Promise<number> {
  await db.execute('DELETE FROM raw_fastq_data');
  await db.execute('DELETE FROM ps_crud');
  await db.execute('VACUUM');
  if (!capture) await db.execute('UPDATE temp.ps_session SET capture = 0');
  try {
    const pages = async () => Number((await db.getAll<{ n: number }>('SELECT page_count AS n FROM pragma_page_count'))[0]!.n);
    const [before, pagesBefore] = [(await db.storageWrites())!, await pages()];
    const ms = await timed(() => db.writeTransaction((tx) => bulkInsertJSON1(tx, RAW_FASTQ.table, RAW_FASTQ.columns, list as object[])));
    const after = (await db.storageWrites())!;
    if (label) {
      written[label] = {
        bytes: after.databaseBytes + after.journalBytes - before.databaseBytes - before.journalBytes,
        journal: after.journalBytes - before.journalBytes,
        pages: (await pages()) - pagesBefore,
      };
    }
    return ms;
  } finally {
    if (!capture) await db.execute('UPDATE temp.ps_session SET capture = 1');
  }
}

test(`bulk insert of ${ROWS} read rows`, async () => {
  let parsed: unknown;
  const parseMs = await timed(async () => void JSON.parse(replyText));
  const partsMs = await timed(async () => {
    parsed = await readReplyBytes(reply, { isRowList: (p) => p.length === 2 && p[0] === 'report' });
  });
  const inParts = (parsed as { report: { raw_sequences: unknown } }).report.raw_sequences;
  const objectsUncaptured = await store(rows, false);
  const objectsCaptured = await store(rows, true);
  const partsUncaptured = await store(inParts, false, 'the rows alone');
  const partsCaptured = await store(inParts, true, 'the rows and their queued upload');
  await db.execute('UPDATE temp.ps_session SET capture = 0');
  await db.execute('DELETE FROM raw_fastq_data');
  const textForm = bulkInsertSql(RAW_FASTQ.table, RAW_FASTQ.columns).sql.replace('jsonb_each(?)', 'json_each(?)');
  const textFormMs = await timed(() =>
    db.writeTransaction(async (tx) => {
      for (const part of (inParts as JsonRowList).parts()) await tx.execute(textForm, [{ utf8: part }]);
    }),
  );
  await db.execute('UPDATE temp.ps_session SET capture = 1');
  expect((await db.getAll<{ n: number }>('SELECT count(*) AS n FROM raw_fastq_data'))[0]!.n).toBe(ROWS);
  const f = (ms: number) => `${ms.toFixed(0)} ms`;
  Object.assign(console, quiet);
  console.log(
    [
      `bulk insert of ${ROWS} read rows (${(reply.length / 1e6).toFixed(1)} MB of JSON), in one transaction, memory file system`,
      `  reading the reply: in parts ${f(partsMs)}, JSON.parse ${f(parseMs)} (${(partsMs / parseMs).toFixed(2)} x)`,
      `  from objects (one JSON text): ${f(objectsCaptured)} queued for upload, ${f(objectsUncaptured)} not (${(objectsCaptured / objectsUncaptured).toFixed(2)} x)`,
      `  from the reply's bytes in parts: ${f(partsCaptured)} queued for upload, ${f(partsUncaptured)} not (${(partsCaptured / partsUncaptured).toFixed(2)} x)`,
      `  parts against one text, queued: ${(partsCaptured / objectsCaptured).toFixed(2)} x`,
      `  parts over jsonb_each ${f(partsUncaptured)} against json_each ${f(textFormMs)}, not queued (${(partsUncaptured / textFormMs).toFixed(2)} x)`,
      ...Object.entries(written).map(
        ([label, w]) =>
          `  written for ${label}: ${(w.bytes / 1e6).toFixed(1)} MB (${(w.bytes / reply.length).toFixed(2)} x the reply; ${(w.journal / 1e6).toFixed(1)} MB journal), ${w.pages} pages of 32 KiB added (${((w.pages * 32768) / reply.length).toFixed(2)} x the reply)`,
      ),
    ].join('\n'),
  );
});
