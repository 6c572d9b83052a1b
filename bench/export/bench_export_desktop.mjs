// "Download raw FASTQ" of a large run in the real application on a virtual display (WebKitGTK,
// driven by WebKitWebDriver): PostgreSQL holds BENCH_READS raw reads (1,000,000 by default) of one
// sampling event, the researcher opens the event's sequencing run and clicks the export, and the
// time from the click to "FASTQ downloaded successfully" is set against the baseline measured in
// the same run: node reading the same rows from PostgreSQL (pages of 1,000 by id, as the page asks
// the backend) and writing the same file itself. Both files must be byte for byte the same. Prints
// figures; never fails a build. It takes the backend stand-in's default port and the locks:
//   flock /tmp/brinewell-desktop.lock flock /tmp/brinewell-bench.lock cmake --build --preset default --target bench_export_desktop
// BENCH_READS (1000000) and BENCH_KIND=nanopore (long reads; short Illumina-like reads by default).
import { execFileSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { closeSync, createReadStream, mkdirSync, openSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { startBackend } from '../../tests/desktop/backend.mjs';
import { Driver, runTest, startAutomated, tempDir, waitFor } from '../../tests/desktop/lib.mjs';
import { PageUi } from '../../tests/desktop/page.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const pg = createRequire(path.join(repo, 'backend/package.json'))('pg');
const READS = Number(process.env.BENCH_READS ?? 1_000_000);
const NANOPORE = process.env.BENCH_KIND === 'nanopore';
const EVENT = '2026-01-05-CRO-11-EXPORT';
const mb = (n) => (n / 1e6).toFixed(1);

const standIn = await startBackend('the desktop export benchmark', 'bench-export');
if (!standIn) process.exit(0);
const psql = (sql, timeout = 1_800_000) =>
  execFileSync('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-c', sql], { env: standIn.pgEnv, encoding: 'utf8', timeout }).trim();
const eventId = standIn.seedSamplingEvent(EVENT);
const [userId, orgId] = psql("SELECT id, org_id FROM user_profiles WHERE id = (SELECT id FROM auth.users WHERE email = 'researcher@demo.brinewell.test')").split('|');

// A finished sequencing run of the event, which the page gets by synchronisation: the tile shows
// its check mark and the view opens over its report.
const runId = randomUUID();
const rawId = randomUUID();
psql(`
  INSERT INTO processed_data_improved (id, data_type, user_id, org_id, sample_id, created_at, processing_state, status_message, progress_percentage)
    VALUES ('${runId}', 'sequence', '${userId}', '${orgId}', '${eventId}', '${new Date().toISOString()}', 'complete', 'Sequence data successfully saved.', 100);
  INSERT INTO raw_data_improved (id, data_type, user_id, org_id, sample_id, created_at)
    VALUES ('${rawId}', 'sequence', '${userId}', '${orgId}', '${eventId}', '${new Date().toISOString()}');
  INSERT INTO processed_kraken_uniq_report (id, percentage, reads, tax_reads, kmers, duplication, coverage, tax_id, rank, tax_name, parent_id, children_ids,
      processed_data_id, user_id, org_id, sample_id, e_score)
    VALUES ('${randomUUID()}', 80, ${Math.round(READS * 0.8)}, 0, 0, 1, 0, 1, 'no rank', 'Root', NULL, '{}', '${runId}', '${userId}', '${orgId}', '${eventId}', 0)`);

// The run's raw reads: bases and qualities vary from read to read, a few barcodes and channels
// take most reads, nanopore reads vary in length around 8 kb. They are written past the change log
// (the page downloads none of them, as a page that uploaded them holds them already): the export
// reads them from the backend alone.
function seedReads() {
  const length = NANOPORE ? '(2000 + (i * 7919) % 12000)' : '150';
  const bases = `translate(substr(repeat(md5(i::text) || md5((i * 31)::text), ceil(${length} / 64.0)::int), 1, ${length}), '0123456789abcdef', 'ACGTTGCAACGTGCTA')`;
  const quals = `translate(substr(repeat(md5((i * 17)::text) || md5((i * 13)::text), ceil(${length} / 64.0)::int), 1, ${length}), '0123456789abcdef', '+5:?@ABCDEFGHI#%')`;
  psql(`BEGIN;
    ALTER TABLE raw_fastq_data DISABLE TRIGGER ps_log;
    INSERT INTO raw_fastq_data (id, feature_id, sequence, quality, run_id, read, ch, start_time, sample_id_fastq, barcode, barcode_alias,
        parent_read_id, basecall_model_version_id, quality_median, flow_cell_id, protocol_group_id, raw_data_id, user_id, org_id, sample_id)
      SELECT gen_random_uuid()::text, r.read_id, ${bases}, ${quals}, 'b3e1c7a9f2d54e0c8a6b1d3f5e7a9c0b2d4f6e8a', i, 1 + (i * i) % 512,
        to_char(timestamptz '2026-01-05 09:00:00+00' + (i || ' milliseconds')::interval, 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
        'CRO-11', 'barcode0' || (1 + (i % 97) / 60), 'sample-' || (1 + (i % 97) / 60), r.read_id, 'dna_r10.4.1_e8.2_400bps_sup@v4.3.0',
        10 + (i % 23) * 0.5, 'FAX12345', 'CRO-2026-01', '${rawId}', '${userId}', '${orgId}', '${eventId}'
      FROM generate_series(1::bigint, ${READS}) AS i, LATERAL (SELECT md5('read' || i)::uuid::text AS read_id) r;
    ALTER TABLE raw_fastq_data ENABLE TRIGGER ps_log;
    COMMIT;
    ANALYZE raw_fastq_data;`);
}

const record = (r) =>
  `@${r.parent_read_id} runid=${r.run_id} ch=${r.ch} start_time=${r.start_time} flow_cell_id=${r.flow_cell_id} ` +
  `protocol_group_id=${r.protocol_group_id} sample_id=${r.sample_id_fastq} barcode=${r.barcode} barcode_alias=${r.barcode_alias} ` +
  `parent_read_id=${r.parent_read_id} basecall_model_version_id=${r.basecall_model_version_id}\n${r.sequence}\n+\n${r.quality}`;

// Baseline: the same rows read from PostgreSQL in pages of 1,000 by id and the file written by node.
async function baseline(file) {
  const client = new pg.Client({
    host: standIn.pgEnv.PGHOST, port: Number(standIn.pgEnv.PGPORT), user: 'postgres', password: standIn.pgEnv.PGPASSWORD, database: 'postgres',
  });
  await client.connect();
  const t = performance.now();
  const fd = openSync(file, 'w');
  let after = '';
  let first = true;
  for (;;) {
    const { rows } = await client.query('SELECT * FROM raw_fastq_data WHERE sample_id = $1 AND id > $2 ORDER BY id LIMIT 1000', [eventId, after]);
    if (rows.length === 0) break;
    const text = rows.map(record).join('\n');
    writeSync(fd, first ? text : '\n' + text);
    first = false;
    after = rows.at(-1).id;
  }
  closeSync(fd);
  const ms = performance.now() - t;
  await client.end();
  return ms;
}

const sha256 = (file) =>
  new Promise((ok, fail) => {
    const h = createHash('sha256');
    createReadStream(file).on('data', (d) => h.update(d)).on('end', () => ok(h.digest('hex'))).on('error', fail);
  });

const home = tempDir('brinewell-bench-export-');
const exported = path.join(home, 'exported.fastq');
const resourceDir = path.join(home, 'app');
mkdirSync(path.join(resourceDir, 'resources'), { recursive: true });
// nothing to download: the splash closes at once and shows the main window
writeFileSync(path.join(resourceDir, 'resources', 'taxdb_config.toml'), 'resource = []\n');
const dialogs = path.join(home, 'dialogs.json');
writeFileSync(dialogs, JSON.stringify([exported]));
const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: resourceDir, BRINEWELL_TEST_DIALOGS: dialogs });

await runTest(async () => {
  const driver = await Driver.attach(app, inspector);
  await driver.switchTo(await waitFor('the main page', () => driver.handleOf('index.html'), 60000));
  const ui = new PageUi(driver);
  await ui.fill('textbox', 'email', 'researcher@demo.brinewell.test', { timeout: 60000 });
  await ui.fill('textbox', 'password', standIn.seedPassword);
  await ui.click('button', 'Login');
  await ui.click('button', EVENT, { filter: '[role=tree] button', timeout: 60000 });
  await waitFor('the sequencing run', () =>
    driver.exec('return document.querySelector(\'[data-testid="dropbox-sequence"]\')?.getAttribute("data-face") === "done"'), 120000);
  await waitFor('the first synchronisation', () => driver.exec('return document.body.innerText.includes("Synced")'), 120000);

  const seeded = performance.now();
  seedReads();
  const seedMs = performance.now() - seeded;
  const base = path.join(home, 'baseline.fastq');
  const baseMs = await baseline(base);

  const tile = (await driver.exec('return [document.querySelector(\'[data-testid="dropbox-sequence"]\')];'))[0];
  await ui.click('button', 'View Data', { within: tile });
  const analysis = await ui.get('dialog', 'Taxonomic Classification Analysis');
  const button = await ui.get('button', 'Download raw FASTQ', { within: analysis });
  // the page's own record of its requests to the backend (the view keeps none of its host calls)
  await driver.exec('performance.clearResourceTimings(); performance.setResourceTimingBufferSize(100000); return null;');
  const clicked = performance.now();
  await driver.cmd('POST', `/element/${Object.values(button)[0]}/click`, {});
  const outcome = await waitFor('the export to end', () =>
    driver.exec(`const t = document.body.innerText;
      return t.includes('FASTQ downloaded successfully') ? 'ok' : t.includes('FASTQ download failed') ? t.slice(t.indexOf('FASTQ download failed'), t.indexOf('FASTQ download failed') + 300) : null;`),
    3_000_000, 100);
  const pageMs = performance.now() - clicked;
  const requests = await driver.exec(`const sum = (match) => {
      const e = performance.getEntriesByType('resource').filter((r) => match(r.name));
      return [e.length, e.reduce((a, r) => a + r.duration, 0)];
    };
    return sum((u) => u.includes('/rest/v1/raw_fastq_data'));`);
  const same = outcome === 'ok' && (await sha256(exported)) === (await sha256(base));
  const [load] = os.loadavg();
  console.log(
    [
      `FASTQ export, ${READS} ${NANOPORE ? 'nanopore' : 'short'} reads (${mb(statSync(base).size)} MB FASTQ; seeded in ${seedMs.toFixed(0)} ms), load ${load.toFixed(2)} (${os.cpus().length} cores)`,
      `  baseline, node reading PostgreSQL in pages of 1,000 and writing the file: ${baseMs.toFixed(0)} ms`,
      `  application, click to "FASTQ downloaded successfully":                ${pageMs.toFixed(0)} ms  (${(pageMs / baseMs).toFixed(2)} x baseline)`,
      `  of which waiting on the backend's pages (partly beside the page's own work): ${requests[0]} requests, ${requests[1].toFixed(0)} ms`,
      outcome === 'ok' ? `  files byte for byte the same: ${same ? 'yes' : 'NO'}` : `  THE EXPORT FAILED: ${outcome}`,
    ].join('\n'),
  );
}, standIn.stop);
