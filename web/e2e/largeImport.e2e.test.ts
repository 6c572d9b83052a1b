// A sequencing run of 20,000 reads imported through the real page in Chromium, with the real
// native core and the backend stand-in: the page answers a query of the tree while it saves the
// run, and PostgreSQL ends up with every read (their number, and a checksum of their ids). Runs
// of 100,000 reads and more are the import benchmark's (BENCH_READS=100000, e2e/import.bench.ts).
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { BUILD, LOOPBACK, REPO, mainAppSuite } from './main-app';
import type { StandIn } from './standIn';
import { buildReference, writeReads } from '../../bench/import/fixture.mjs';
import { installSaveObserver } from '../../bench/import/save-observer.mjs';

const BUILDDB = resolve(BUILD, 'tools/builddb/builddb');
const REAL = resolve(REPO, '../shared/realdata');
const READS = 20_000;
const available = [LOOPBACK, BUILDDB].every(existsSync) && existsSync(REAL);

let standIn: StandIn;
let reference: string;
let fastq: string;
const events: { id: string; name: string }[] = [];

const sql = async <T = Record<string, unknown>>(text: string, params: unknown[] = []) => (await standIn.pool.query(text, params)).rows as T[];

async function seedEvent(org: string, name: string): Promise<void> {
  const [location] = await sql<{ id: string }>("SELECT id FROM sample_locations WHERE char_id = 'CRO'");
  const now = new Date().toISOString();
  const [{ id }] = await sql<{ id: string }>(
    `INSERT INTO sample_group_metadata (id, created_at, org_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
     VALUES (gen_random_uuid()::text, $1, $2, $3, '2026-01-05', $4, $1, 0, 0) RETURNING id`,
    [now, org, name, location.id],
  );
  await sql(
    `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
     VALUES ($1, $2, NULL, $3, 'sampleGroup', $4, $4, 1, $1, 0)`,
    [id, org, name, now],
  );
  events.push({ id, name });
}

/** The checksum of a list of read ids: MD5 of the ids in byte order, one a line. */
const checksum = (ids: string[]) =>
  createHash('md5')
    .update([...ids].sort().join('\n'))
    .digest('hex');

/** The read ids of a FASTQ file: each record's name without its '@'. */
function readIds(file: string): string[] {
  const lines = readFileSync(file, 'latin1').split('\n');
  const ids: string[] = [];
  for (let i = 0; i + 3 < lines.length; i += 4) ids.push(lines[i]!.slice(1).split(/\s/)[0]!);
  return ids;
}

const suite = mainAppSuite('large-import', {
  available,
  setUp: async (started) => {
    standIn = started;
    reference = mkdtempSync(join(standIn.dir, 'reference-'));
    buildReference(BUILDDB, REAL, reference);
    fastq = join(standIn.dir, `reads-${READS}.fastq`);
    writeReads(fastq, READS, { nanopore: false, realdata: REAL });
    const [{ id: org }] = await sql<{ id: string }>('SELECT id FROM organizations LIMIT 1');
    await seedEvent(org, '2026-01-05-CRO-41-LARGE');
    await seedEvent(org, '2026-01-05-CRO-42-OTHER');
  },
});

describe.skipIf(!available)('a large sequencing run', () => {
  test('20,000 reads: the tree answers while the run is saved, and PostgreSQL ends with every read', async () => {
    const [run, other] = events as [{ id: string; name: string }, { id: string; name: string }];
    const page = await suite.signedIn('researcher', { dialogAnswers: [[fastq]], resources: reference });
    const tree = page.getByRole('tree', { name: 'Samples' });
    await tree.getByRole('button', { name: run.name, exact: true }).click({ timeout: 30_000 });
    const tile = page.getByTestId('dropbox-sequence');
    await expect.poll(() => tile.getAttribute('data-face'), { timeout: 60_000 }).toBe('none');

    // when the save ends, by the line the benchmarks' watch on it logs
    await page.evaluate(installSaveObserver, undefined);
    let savedAt = 0;
    page.on('console', (message) => {
      if (/^Saved \d+ rows/.test(message.text())) savedAt = Date.now();
    });
    await tile.getByRole('button', { name: 'Sequencing Data' }).click();
    await expect.poll(() => tile.textContent(), { timeout: 120_000, interval: 50 }).toContain('Saving sequence data to the database...');

    // A query while the save runs: the tree opens the other event and the run's event again, whose
    // tile shows no data until the page's database answers with the run, still under way.
    await tree.getByRole('button', { name: other.name, exact: true }).click();
    await expect.poll(() => page.getByTestId('dropbox-sequence').getAttribute('data-face'), { timeout: 120_000, interval: 20 }).toBe('none');
    const asked = Date.now();
    await tree.getByRole('button', { name: run.name, exact: true }).click();
    await expect.poll(() => page.getByTestId('dropbox-sequence').getAttribute('data-face'), { timeout: 120_000, interval: 20 }).not.toBe('none');
    const answeredAt = Date.now();
    console.log(`the run's event opened again while its run was saved: its run read in ${answeredAt - asked} ms`);
    await expect.poll(() => savedAt, { timeout: 120_000 }).toBeGreaterThan(0);
    expect(answeredAt).toBeLessThan(savedAt);

    // every read reaches PostgreSQL
    const stored = async () => (await sql<{ n: number }>('SELECT count(*)::int AS n FROM raw_fastq_data WHERE sample_id = $1', [run.id]))[0]!.n;
    await expect.poll(stored, { timeout: 180_000, interval: 1000 }).toBe(READS);
    const [{ sum }] = await sql<{ sum: string }>(
      `SELECT md5(string_agg(feature_id, E'\\n' ORDER BY feature_id COLLATE "C")) AS sum FROM raw_fastq_data WHERE sample_id = $1`,
      [run.id],
    );
    expect(sum).toBe(checksum(readIds(fastq)));
    // (the upload sends a table at a time: the per-read rows may follow the reads)
    const perRead = async () => (await sql<{ n: number }>('SELECT count(*)::int AS n FROM processed_kraken_uniq_stdout WHERE sample_id = $1', [run.id]))[0]!.n;
    await expect.poll(perRead, { timeout: 180_000, interval: 1000 }).toBe(READS);
  }, 600_000); // on two loaded cores the import, the save and the upload take over four minutes
});
