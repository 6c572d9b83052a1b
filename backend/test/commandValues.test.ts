// Every value the native commands put in their rows is taken as the page uploads it: a run's
// report, per-read and raw-read rows, and a cast's rows, each as one upsert of the table interface.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { CAST_UNITS, READ_DETAILS_UNSET } from '../../web/src/test/commandRows.ts';
import { DEMO, DEMO_ORG_ID, call, signIn, startStandIn, type StandIn } from './support/standIn.ts';

let standIn: StandIn;
let researcher: { token: string; id: string };

before(async () => {
  standIn = await startStandIn('command-values');
  const session = await signIn(standIn, DEMO('researcher'), standIn.seedPassword);
  researcher = { token: session.access_token, id: session.user.id };
});
after(() => standIn?.stop());

/** One upsert as the upload sends it: the records, their columns named in the address. */
async function upload(table: string, rows: Record<string, unknown>[]) {
  const columns = [...new Set(rows.flatMap((r) => Object.keys(r)))].map((c) => `"${c}"`).join(',');
  return call(standIn, 'POST', `/rest/v1/${table}?columns=${encodeURIComponent(columns)}`, {
    token: researcher.token,
    body: rows,
    headers: { Prefer: 'resolution=merge-duplicates' },
  });
}

const count = async (table: string, column: string, value: string) =>
  (await standIn.pool.query(`SELECT count(*)::int AS n FROM ${table} WHERE ${column} = $1`, [value])).rows[0].n;

describe('a sequence run', () => {
  test('with e_score null where it overflows, and non-finite coverage and duplication texts, reaches PostgreSQL whole', async () => {
    const ids = { processed_data_id: randomUUID(), user_id: researcher.id, org_id: DEMO_ORG_ID, sample_id: randomUUID() };
    const rawDataId = randomUUID();
    // Rows as the sequence command writes them: counts as decimal texts, a root without parent.
    const report = Array.from({ length: 50 }, (_, i) => ({
      id: randomUUID(),
      percentage: 100 / (i + 1),
      reads: String(1000 - i),
      tax_reads: String(10 * i),
      kmers: String(i === 3 ? 0 : 4000 + i),
      duplication: i === 5 ? 'NaN' : '1.25',
      tax_name: `taxon ${i}`,
      parent_id: i === 0 ? null : randomUUID(),
      children_ids: '{}',
      ...ids,
      tax_id: 1000 + i,
      rank: 'species',
      coverage: i === 7 ? 'inf' : i % 4 === 0 ? '7' : '0.5',
      e_score: i % 4 === 0 ? null : i === 3 ? 0 : 0.6796,
    }));
    const perRead = Array.from({ length: 200 }, (_, i) => ({
      id: randomUUID(),
      classified: i % 3 === 0 ? 0 : 1,
      feature_id: randomUUID(),
      tax_id: i % 3 === 0 ? 0 : 1000 + (i % 50),
      read_length: 9000 + i,
      hit_data: i % 3 === 0 ? '0:8970' : `${1000 + (i % 50)}:40 0:8930`,
      ...ids,
    }));
    const { processed_data_id: _, ...readIds } = ids;
    const reads = Array.from({ length: 200 }, (_, i) => ({
      id: randomUUID(),
      feature_id: randomUUID(),
      sequence: 'ACGT'.repeat(50),
      quality: '5'.repeat(200),
      quality_median: 20,
      run_id: i % 2 ? '' : 'run-1',
      read: i,
      ch: 0,
      start_time: '',
      ...READ_DETAILS_UNSET,
      ...readIds,
      raw_data_id: rawDataId,
    }));
    for (const [table, rows] of [
      ['processed_kraken_uniq_report', report],
      ['processed_kraken_uniq_stdout', perRead],
      ['raw_fastq_data', reads],
    ] as const) {
      const answer = await upload(table, rows);
      assert.equal(answer.status, 201, `${table}: ${JSON.stringify(answer.body)}`);
    }
    assert.equal(await count('processed_kraken_uniq_report', 'processed_data_id', ids.processed_data_id), 50);
    assert.equal(await count('processed_kraken_uniq_stdout', 'processed_data_id', ids.processed_data_id), 200);
    assert.equal(await count('raw_fastq_data', 'raw_data_id', rawDataId), 200);
    const nulls = await standIn.pool.query(`SELECT count(*)::int AS n FROM processed_kraken_uniq_report WHERE processed_data_id = $1 AND e_score IS NULL`, [
      ids.processed_data_id,
    ]);
    assert.equal(nulls.rows[0].n, 13);
  });
});

describe('a cast', () => {
  test('with null measurements and the cast time in timestamp reaches PostgreSQL whole', async () => {
    const ids = { user_id: researcher.id, org_id: DEMO_ORG_ID, sample_id: randomUUID() };
    const row = (i: number) => ({
      id: randomUUID(),
      timestamp: 1_700_000_000_000 + i * 125,
      depth: i === 0 ? null : i * 0.1,
      pressure: 10.1,
      sea_pressure: null,
      temperature: -1.8,
      chlorophyll_a: null,
      salinity: 34.2,
      speed_of_sound: 1450.5,
      specific_conductivity: null,
      ...ids,
      ...CAST_UNITS,
    });
    const rawDataId = randomUUID();
    const processedDataId = randomUUID();
    const raw = Array.from({ length: 20 }, (_, i) => ({ ...row(i), raw_data_id: rawDataId }));
    const processed = Array.from({ length: 20 }, (_, i) => ({ ...row(i), processed_data_id: processedDataId }));
    assert.equal((await upload('raw_ctd_rbr_data_values', raw)).status, 201);
    assert.equal((await upload('processed_ctd_rbr_data_values', processed)).status, 201);
    assert.equal(await count('raw_ctd_rbr_data_values', 'raw_data_id', rawDataId), 20);
    assert.equal(await count('processed_ctd_rbr_data_values', 'processed_data_id', processedDataId), 20);
  });
});
