// Data imports as researchers make them on a sampling event, in Chromium with the real native core
// behind the page and the backend stand-in on PostgreSQL: real casts and reads are chosen through
// the host's scripted file dialog, the tile follows the run to its check mark, and PostgreSQL ends
// up holding the rows the native command returns for the same file.
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { LOOPBACK, SHOTS, chooseTheme, mainAppSuite } from './main-app';
import {
  BUILDDB,
  INVOKE,
  REAL,
  buildReference,
  nativeReply as nativeReplyOf,
  openEvent,
  seedEvent as seedSampleEvent,
  tile,
  toastWith,
  watchFaces,
} from './importFixtures';
import type { StandIn } from './standIn';
import { importFailureText } from '../src/import/importErrors';

const CASTS = ['230975_20231206_1027.rsk', '208039_20211215_1003.rsk', '208041_20230120_1643.rsk'].map((f) => join(REAL, 'rsk', f));
const READS = join(REAL, 'fastq/poly_nanosavseq.fastq');
const MALFORMED = join(REAL, 'fastq/malformed/nanosavseq_noplus.fastq');

const available = [LOOPBACK, INVOKE, BUILDDB].every(existsSync) && existsSync(REAL);

let standIn: StandIn;
let reference: string;
let org: string;
/** One sampling event per import, seeded in PostgreSQL; the page gets them by synchronisation. */
const events: { id: string; name: string }[] = [];

const sql = async <T = Record<string, unknown>>(text: string, params: unknown[] = []) => (await standIn.pool.query(text, params)).rows as T[];

async function seedEvent(name: string): Promise<string> {
  const id = await seedSampleEvent(standIn, org, name);
  events.push({ id, name });
  return id;
}

/** What the native command itself answers for `files`. */
const nativeReply = (command: string, files: string[]) => nativeReplyOf(standIn, reference, command, files);

const suite = mainAppSuite('import', {
  available,
  setUp: async (started) => {
    standIn = started;
    reference = buildReference(standIn);
    [{ id: org }] = await sql<{ id: string }>('SELECT id FROM organizations LIMIT 1');
    for (const name of [
      '2026-01-05-CRO-01-DEMO',
      '2026-01-05-CRO-02-DEMO',
      '2026-01-05-CRO-03-DEMO',
      '2026-01-05-CRO-04-DEMO',
      '2026-01-05-CRO-05-DEMO',
      '2026-01-05-CRO-06-DEMO',
    ]) {
      await seedEvent(name);
    }
  },
});
const signedIn = (role: string, dialogAnswers: unknown[] = []) => suite.signedIn(role, { dialogAnswers, resources: reference });

const poll = { timeout: 60_000, interval: 500 };

const CAST_COLUMNS = ['depth', 'pressure', 'sea_pressure', 'temperature', 'chlorophyll_a', 'salinity', 'speed_of_sound', 'specific_conductivity'];
const UNIT_COLUMNS = CAST_COLUMNS.map((c) => `${c}_unit`);

/** The cast rows of a run in PostgreSQL, as the reply writes them, in time order. */
async function storedCastRows(table: string, idColumn: string, runId: string) {
  const rows = await sql(
    `SELECT timestamp, ${[...CAST_COLUMNS, ...UNIT_COLUMNS].join(', ')} FROM ${table} WHERE ${idColumn} = $1 ORDER BY timestamp::bigint, depth`,
    [runId],
  );
  return rows;
}

function replyCastRows(rows: Record<string, unknown>[]) {
  return rows
    .map((r): Record<string, unknown> => ({ timestamp: String(r.tstamp), ...Object.fromEntries([...CAST_COLUMNS, ...UNIT_COLUMNS].map((c) => [c, r[c]])) }))
    .sort((a, b) => Number(a.timestamp) - Number(b.timestamp) || Number(a.depth) - Number(b.depth));
}

const sample = <T>(rows: T[]): T[] => (rows.length <= 3 ? rows : [rows[0]!, rows[Math.floor(rows.length / 2)]!, rows[rows.length - 1]!]);

describe.skipIf(!available)('data imports', () => {
  test('a researcher imports the three real casts; each tile goes to the check mark and PostgreSQL holds the reply', async () => {
    const page = await signedIn('researcher', CASTS);
    for (const [i, cast] of CASTS.entries()) {
      const event = events[i]!;
      await openEvent(page, event.name);
      const ctd = tile(page, 'ctd');
      await expect.poll(() => ctd.getAttribute('data-face'), poll).toBe('none');
      const faces = await watchFaces(page, 'ctd');
      await ctd.getByRole('button', { name: 'CTD Data' }).click();
      // the ring from "initiated" on, the check mark only once the run is complete
      await expect.poll(async () => (await faces()).join(' > '), poll).toBe('none > busy > done');
      await ctd.getByRole('button', { name: 'View Data' }).waitFor();

      const [run] = await (async () => {
        await expect
          .poll(() => sql(`SELECT processing_state FROM processed_data_improved WHERE sample_id = $1`, [event.id]), poll)
          .toEqual([{ processing_state: 'complete' }]);
        return sql<{ id: string; progress_percentage: number; status_message: string; data_type: string }>(
          'SELECT id, progress_percentage, status_message, data_type FROM processed_data_improved WHERE sample_id = $1',
          [event.id],
        );
      })();
      expect(run).toMatchObject({ progress_percentage: 100, status_message: 'CTD data successfully saved.', data_type: 'ctd' });
      const [record] = await sql<{ id: string }>(`SELECT id FROM raw_data_improved WHERE sample_id = $1 AND data_type = 'ctd'`, [event.id]);

      const reply = nativeReply('handle_ctd_data', [cast]).ok!;
      const raw = replyCastRows(reply.report.raw_data);
      const processed = replyCastRows(reply.report.processed_data);
      expect(raw.length, cast).toBeGreaterThan(100);
      await expect.poll(async () => (await storedCastRows('raw_ctd_rbr_data_values', 'raw_data_id', record!.id)).length, poll).toBe(raw.length);
      await expect.poll(async () => (await storedCastRows('processed_ctd_rbr_data_values', 'processed_data_id', run!.id)).length, poll).toBe(processed.length);
      const storedRaw = await storedCastRows('raw_ctd_rbr_data_values', 'raw_data_id', record!.id);
      const storedProcessed = await storedCastRows('processed_ctd_rbr_data_values', 'processed_data_id', run!.id);
      expect(sample(storedRaw)).toEqual(sample(raw));
      expect(sample(storedProcessed)).toEqual(sample(processed));
      // the rows name the run, the sample and the researcher
      const owners = await sql(`SELECT DISTINCT sample_id, org_id FROM processed_ctd_rbr_data_values WHERE processed_data_id = $1`, [run!.id]);
      expect(owners).toEqual([{ sample_id: event.id, org_id: org }]);
    }

    // the view of the last cast
    await tile(page, 'ctd').getByRole('button', { name: 'View Data' }).click();
    await page.getByRole('dialog', { name: 'CTD Data' }).waitFor();
    await page.keyboard.press('Escape');

    // another sample, and at once its magnifying glass: the view is of that sample's own cast
    const plotted = async (i: number) =>
      Number(
        (
          await sql<{ n: string }>(
            `SELECT count(*) AS n FROM processed_ctd_rbr_data_values v JOIN processed_data_improved p ON p.id = v.processed_data_id
             WHERE p.sample_id = $1 AND v.temperature IS NOT NULL AND v.depth IS NOT NULL`,
            [events[i]!.id],
          )
        )[0]!.n,
      );
    expect(await plotted(0)).not.toBe(await plotted(1));
    for (const i of [0, 1]) {
      await openEvent(page, events[i]!.name);
      await tile(page, 'ctd').getByRole('button', { name: 'View Data' }).click();
      const dialog = page.getByRole('dialog', { name: 'CTD Data' });
      await dialog.getByLabel(/^Temperature/).check();
      await expect.poll(() => dialog.locator('.recharts-scatter-symbol').count(), poll).toBe(await plotted(i));
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }

    await page.mouse.move(0, 0);
    for (const choice of ['Light', 'Dark'] as const) {
      await chooseTheme(page, choice);
      await page.getByRole('region', { name: 'Data import' }).scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SHOTS, `import-tiles-${choice.toLowerCase()}.png`) });
    }
  }, 300_000);

  test('a real FASTQ file imports against the demo reference database; report, per-read and raw rows reach PostgreSQL', async () => {
    const event = events[3]!;
    const page = await signedIn('researcher', [[READS]]);
    await openEvent(page, event.name);
    const sequence = tile(page, 'sequence');
    await expect.poll(() => sequence.getAttribute('data-face'), poll).toBe('none');
    await sequence.getByRole('button', { name: 'Sequencing Data' }).click();
    await expect.poll(() => sequence.getAttribute('data-face'), poll).toBe('done');
    await expect
      .poll(() => sql(`SELECT processing_state, progress_percentage FROM processed_data_improved WHERE sample_id = $1`, [event.id]), poll)
      .toEqual([{ processing_state: 'complete', progress_percentage: 100 }]);
    const [{ id: runId }] = await sql<{ id: string }>('SELECT id FROM processed_data_improved WHERE sample_id = $1', [event.id]);
    const [{ id: rawId }] = await sql<{ id: string }>('SELECT id FROM raw_data_improved WHERE sample_id = $1', [event.id]);
    const reply = nativeReply('handle_sequence_data', [READS]).ok!.report;
    expect(reply.raw_sequences.length).toBe(4);
    const count = async (table: string, column: string, id: string) =>
      Number((await sql<{ n: string }>(`SELECT count(*) AS n FROM ${table} WHERE ${column} = $1`, [id]))[0]!.n);
    await expect.poll(() => count('raw_fastq_data', 'raw_data_id', rawId), poll).toBe(reply.raw_sequences.length);
    await expect.poll(() => count('processed_kraken_uniq_report', 'processed_data_id', runId), poll).toBe(reply.processed_kraken_uniq_report.length);
    await expect.poll(() => count('processed_kraken_uniq_stdout', 'processed_data_id', runId), poll).toBe(reply.processed_kraken_uniq_stdout.length);

    const reads = await sql(
      'SELECT feature_id, sequence, quality, run_id, read::int, ch::int, flow_cell_id FROM raw_fastq_data WHERE raw_data_id = $1 ORDER BY feature_id',
      [rawId],
    );
    const expected = [...reply.raw_sequences]
      .sort((a: any, b: any) => (a.feature_id < b.feature_id ? -1 : 1))
      .map((r: any) => ({
        feature_id: r.feature_id,
        sequence: r.sequence,
        quality: r.quality,
        run_id: r.run_id,
        read: r.read,
        ch: r.ch,
        flow_cell_id: r.flow_cell_id,
      }));
    expect(reads).toEqual(expected);
    const report = await sql('SELECT tax_id::int, tax_name, rank, reads::int FROM processed_kraken_uniq_report WHERE processed_data_id = $1 ORDER BY tax_id', [
      runId,
    ]);
    expect(report).toEqual(
      [...reply.processed_kraken_uniq_report]
        .sort((a: any, b: any) => a.tax_id - b.tax_id)
        .map((r: any) => ({ tax_id: r.tax_id, tax_name: r.tax_name, rank: r.rank, reads: Number(r.reads) })),
    );
    const perRead = await sql(
      'SELECT feature_id, classified::int, tax_id::int, read_length::int FROM processed_kraken_uniq_stdout WHERE processed_data_id = $1 ORDER BY feature_id',
      [runId],
    );
    expect(perRead).toEqual(
      [...reply.processed_kraken_uniq_stdout]
        .sort((a: any, b: any) => (a.feature_id < b.feature_id ? -1 : 1))
        .map((r: any) => ({ feature_id: r.feature_id, classified: r.classified ? 1 : 0, tax_id: r.tax_id, read_length: r.read_length })),
    );
  });

  test('a malformed FASTQ file shows the native error as the "Error" toast and the tile\'s error face; then an ammonia value', async () => {
    const event = events[4]!;
    const page = await signedIn('researcher', [[MALFORMED]]);
    await openEvent(page, event.name);
    const expected = nativeReply('handle_sequence_data', [MALFORMED]).err;
    expect(expected).toBeTruthy();
    // the native message itself, with the file it concerns
    const text = importFailureText(expected, [MALFORMED]);
    expect(text).not.toMatch(/^[{"]/);
    expect(text).toContain('nanosavseq_noplus.fastq');
    await tile(page, 'sequence').getByRole('button', { name: 'Sequencing Data' }).click();
    const toast = toastWith(page, 'Error');
    await expect.poll(() => toast.textContent(), poll).toContain(text);
    await expect.poll(() => tile(page, 'sequence').getAttribute('data-face'), poll).toBe('error');
    await expect
      .poll(() => sql('SELECT processing_state, status_message FROM processed_data_improved WHERE sample_id = $1', [event.id]), poll)
      .toEqual([{ processing_state: 'error', status_message: text }]);
    expect(await sql('SELECT id FROM raw_data_improved WHERE sample_id = $1', [event.id])).toEqual([]);

    await tile(page, 'nutrient_ammonia').getByRole('button', { name: 'Nutrient Ammonia' }).click();
    const form = page.getByRole('dialog', { name: 'Nutrient Ammonia' });
    await form.getByLabel('Ammonia (mg/L)').fill('2');
    await page.screenshot({ path: join(SHOTS, 'import-ammonia-form.png') });
    await form.getByRole('button', { name: 'Submit' }).click();
    await form.waitFor({ state: 'detached' });
    await expect.poll(() => tile(page, 'nutrient_ammonia').getAttribute('data-face'), poll).toBe('done');
    await expect
      .poll(() => sql('SELECT ammonia, ammonium FROM processed_nutrient_ammonia_data WHERE sample_id = $1', [event.id]), poll)
      .toEqual([{ ammonia: 2, ammonium: 110.86 }]);
    await expect.poll(() => sql('SELECT ammonia FROM raw_nutrient_ammonia_data WHERE sample_id = $1', [event.id]), poll).toEqual([{ ammonia: 2 }]);
    await page.mouse.move(0, 0);
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, 'import-error-face.png') });
  });

  test('a FASTQ file of 0 bytes gets no check mark: the toast and the tooltip say that it holds no reads', async () => {
    const event = events[5]!;
    const empty = join(mkdtempSync(join(standIn.dir, 'empty-')), 'empty.fastq');
    writeFileSync(empty, '');
    const page = await signedIn('researcher', [[empty]]);
    await openEvent(page, event.name);
    const expected = nativeReply('handle_sequence_data', [empty]);
    // the native side's own answer decides what the page says: its error, or a run without reads
    const text = expected.err ? importFailureText(expected.err, [empty]) : 'The file holds no reads (empty.fastq)';
    await tile(page, 'sequence').getByRole('button', { name: 'Sequencing Data' }).click();
    const toast = toastWith(page, 'Error');
    await expect.poll(() => toast.textContent(), poll).toContain(text);
    await expect.poll(() => tile(page, 'sequence').getAttribute('data-face'), poll).toBe('error');
    // the tooltip says the same once the toast has gone
    const tooltip = page.locator('[data-radix-popper-content-wrapper]').filter({ hasText: text });
    for (const choice of ['Light', 'Dark'] as const) {
      await chooseTheme(page, choice);
      await tile(page, 'sequence')
        .getByRole('button', { name: 'Sequencing Data' })
        .hover({ position: { x: 40, y: 40 } });
      await tooltip.waitFor();
      await page.screenshot({ path: join(SHOTS, `import-no-reads-${choice.toLowerCase()}.png`) });
    }
  });

  test("a viewer's tiles are locked, and the imported data still opens", async () => {
    const page = await signedIn('viewer');
    await openEvent(page, events[0]!.name);
    await expect.poll(() => tile(page, 'ctd').getAttribute('data-face'), poll).toBe('done');
    for (const id of ['nutrient_ammonia', 'sequence']) {
      expect(await tile(page, id).getAttribute('data-face')).toBe('locked');
      expect(await tile(page, id).getByRole('button').first().isDisabled()).toBe(true);
    }
    await tile(page, 'sequence').hover();
    await page.getByRole('tooltip').filter({ hasText: 'Unable to perform this action, please contact your organization lead' }).first().waitFor();
    await tile(page, 'ctd').getByRole('button', { name: 'CTD Data' }).click();
    const toast = toastWith(page, 'DropBox is locked.');
    await toast.waitFor();
    await tile(page, 'ctd').getByRole('button', { name: 'View Data' }).click();
    await page.getByRole('dialog', { name: 'CTD Data' }).waitFor();
  });
});
