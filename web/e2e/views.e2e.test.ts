// The data views as researchers open them from the import tiles, in Chromium with the native core
// behind the page and the backend stand-in on PostgreSQL: a real cast, a real sequencing run
// (against the demo reference database) and an ammonia value are imported through the tiles, and
// each tile's magnifying glass opens its view over the run's rows. The figures are checked against
// the rows PostgreSQL holds; the exports go through the host's scripted save dialog and its
// file-system plug-in.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { schemaTables } from '../src/db/schema';
import { BUILD, LOOPBACK, REPO, openMainApp, type MainApp } from './main-app';
import { startReleaseServer, type ReleaseServer } from './release-server';
import { startStandIn, type StandIn } from './standIn';

const BUILDDB = resolve(BUILD, 'tools/builddb/builddb');
const available = existsSync(LOOPBACK) && existsSync(BUILDDB);
const SHOTS = join(BUILD, 'e2e');
const REALDATA = resolve(REPO, '../shared/realdata');
const CAST = join(REALDATA, 'rsk/230975_20231206_1027.rsk');
// 5,000 reads of a honey-bee virus sample: more raw rows than one page of the table interface
const READS = join(REALDATA, 'fastq/SRR059298_first5000.fastq.gz');
const EVENT = '2026-01-05-CRO-07-DEMO';

let standIn: StandIn;
let releases: ReleaseServer;
let app: MainApp;
let page: Page;
let work: string;
let sampleId: string;
const saved = { json: '', fastq: '' };
const poll = { timeout: 120_000, interval: 500 };

type Row = Record<string, unknown>;
const sql = async <T = Row>(text: string, params: unknown[] = []) => (await standIn.pool.query(text, params)).rows as T[];
const count = async (text: string, params: unknown[]) => Number((await sql<{ n: string }>(text, params))[0]!.n);

/** The demo reference database, built from the real genomes by the project's own script. */
function demoReference(): string {
  execFileSync(join(REPO, 'scripts/demo-reference'), ['--owner-pid', String(process.pid)], {
    env: { ...process.env, BRINEWELL_RESOURCE_DIR: join(work, 'demo'), BRINEWELL_BUILD_DIR: BUILD },
    stdio: 'ignore',
  });
  return join(BUILD, 'demo-reference/db');
}

async function seedEvent(org: string): Promise<string> {
  const [location] = await sql<{ id: string }>("SELECT id FROM sample_locations WHERE char_id = 'CRO'");
  const now = new Date().toISOString();
  const [{ id }] = await sql<{ id: string }>(
    `INSERT INTO sample_group_metadata (id, created_at, org_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
     VALUES (gen_random_uuid()::text, $1, $2, $3, '2026-01-05', $4, $1, 0, 0) RETURNING id`,
    [now, org, EVENT, location!.id],
  );
  await sql(
    `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
     VALUES ($1, $2, NULL, $3, 'sampleGroup', $4, $4, 1, $1, 0)`,
    [id, org, EVENT, now],
  );
  return id;
}

/** A run's rows in PostgreSQL as the page's local database gives them: integer columns as numbers. */
async function runRows(table: keyof typeof schemaTables, dataType: string): Promise<Row[]> {
  const columns = schemaTables[table].columns as Record<string, { type: string }>;
  const rows = await sql(`SELECT t.* FROM ${table} t JOIN processed_data_improved p ON p.id = t.processed_data_id WHERE p.sample_id = $1 AND p.data_type = $2`, [
    sampleId,
    dataType,
  ]);
  return rows.map((row) => Object.fromEntries(Object.entries(row).map(([k, v]) => [k, columns[k]?.type === 'integer' && v !== null ? Number(v) : v])));
}

const tile = (id: string) => page.getByTestId(`dropbox-${id}`);

/** Starts the tile's import and waits for its check mark and for PostgreSQL to hold the run. */
async function imported(id: string, start: () => Promise<void>) {
  await expect.poll(() => tile(id).getAttribute('data-face'), poll).toBe('none');
  await start();
  await expect.poll(() => tile(id).getAttribute('data-face'), poll).toBe('done');
  await expect
    .poll(() => sql('SELECT processing_state FROM processed_data_improved WHERE sample_id = $1 AND data_type = $2', [sampleId, id]), poll)
    .toEqual([{ processing_state: 'complete' }]);
}

async function shoot(name: string) {
  await page.mouse.move(0, 0);
  for (const choice of ['Light', 'Dark'] as const) {
    await page.evaluate((c) => {
      document.documentElement.classList.remove('light', 'dark');
      document.documentElement.classList.add(c);
    }, choice.toLowerCase());
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(SHOTS, `views-${name}-${choice.toLowerCase()}.png`) });
  }
  await page.evaluate(() => {
    document.documentElement.classList.remove('dark');
    document.documentElement.classList.add('light');
  });
}

beforeAll(async () => {
  if (!available) return;
  mkdirSync(SHOTS, { recursive: true });
  standIn = await startStandIn('views', { testPage: false });
  releases = await startReleaseServer();
  work = mkdtempSync(join(standIn.dir, 'views-'));
  const reference = demoReference();
  const [{ id: org }] = await sql<{ id: string }>('SELECT id FROM organizations LIMIT 1');
  sampleId = await seedEvent(org);
  saved.json = join(work, 'analysis.json');
  saved.fastq = join(work, 'reads.fastq');
  app = await openMainApp(standIn, { releases, resources: reference, dialogAnswers: [CAST, [READS], saved.json, saved.fastq] });
  page = app.page;
  await page.getByRole('heading', { name: 'Login' }).waitFor({ timeout: 30_000 });
  await page.getByLabel('email').fill('researcher@demo.brinewell.test');
  await page.getByLabel('password').fill(standIn.seedPassword);
  await page.getByRole('button', { name: 'Login', exact: true }).click();
  await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: EVENT, exact: true }).click({ timeout: 60_000 });
  await page.getByRole('region', { name: 'Data import' }).waitFor();
}, 600_000);
afterEach(async (context) => {
  if (context.task.result?.state === 'fail' && app) {
    await app.page.screenshot({ path: join(SHOTS, 'views-failed.png') }).catch(() => undefined);
    console.log(app.lines.filter((l) => /error|warn/i.test(l)).join('\n'));
  }
});
afterAll(async () => {
  await app?.close();
  await releases?.close();
  await standIn?.stop();
});

describe.skipIf(!available)('the data views', () => {
  test("a real cast's profile offers the cast's variables and plots the chosen ones against depth", async () => {
    await imported('ctd', () => tile('ctd').getByRole('button', { name: 'CTD Data' }).click());
    const rows = await runRows('processed_ctd_rbr_data_values', 'ctd');
    expect(rows.length).toBeGreaterThan(100);
    await tile('ctd').getByRole('button', { name: 'View Data' }).click();
    const dialog = page.getByRole('dialog', { name: 'CTD Data' });
    await expect.poll(() => dialog.getByRole('checkbox').count()).toBe(8);
    const units = Object.fromEntries(Object.entries(rows[0]!).filter(([k]) => k.endsWith('_unit')));
    await dialog.getByLabel(`Temperature (${units.temperature_unit})`).check();
    const chart = dialog.getByTestId('ctd-profile-chart');
    await chart.locator('.recharts-scatter-symbol').first().waitFor();
    const plotted = rows.filter((r) => typeof r.temperature === 'number' && typeof r.depth === 'number').length;
    await expect.poll(() => chart.locator('.recharts-scatter-symbol').count()).toBe(plotted);
    await expect.poll(() => chart.locator('.recharts-label').allTextContents()).toEqual([`Temperature (${units.temperature_unit})`, `Depth (${units.depth_unit})`]);
    // depth grows downwards: the shallowest tick is at the top
    const ticks = chart.locator('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value');
    const values = (await ticks.allTextContents()).map(Number);
    const heights = await ticks.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().y));
    expect(values[0]).toBeLessThan(values.at(-1)!);
    expect(heights[0]).toBeLessThan(heights.at(-1)!);

    await dialog.getByLabel(`Salinity (${units.salinity_unit})`).check();
    await expect
      .poll(() => chart.locator('.recharts-legend-item-text').allTextContents())
      .toEqual([`Temperature (${units.temperature_unit})`, `Salinity (${units.salinity_unit})`]);
    expect(await chart.locator('.recharts-label').first().textContent()).toBe('Variable Value');
    await shoot('ctd-profile');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  }, 180_000);

  test('an ammonia value shows in the ammonia details', async () => {
    await imported('nutrient_ammonia', async () => {
      await tile('nutrient_ammonia').getByRole('button', { name: 'Nutrient Ammonia' }).click();
      const form = page.getByRole('dialog', { name: 'Nutrient Ammonia' });
      await form.getByLabel('Ammonia (mg/L)').fill('0.52');
      await form.getByRole('button', { name: 'Submit' }).click();
      await form.waitFor({ state: 'detached' });
    });
    const [stored] = await runRows('processed_nutrient_ammonia_data', 'nutrient_ammonia');
    await tile('nutrient_ammonia').getByRole('button', { name: 'View Data' }).click();
    const dialog = page.getByRole('dialog', { name: 'Nutrient Ammonia' });
    await dialog.getByText('Nutrient Ammonia Details').waitFor();
    expect(await dialog.getByText(/^\d+\.\d\d$/).allTextContents()).toEqual([Number(stored!.ammonia).toFixed(2), Number(stored!.ammonium).toFixed(2)]);
    await shoot('ammonia');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  }, 180_000);

  test('the analysis of a real run: figures of the report, its tabs, the starburst and both exports', async () => {
    await imported('sequence', () => tile('sequence').getByRole('button', { name: 'Sequencing Data' }).click());
    // the FASTQ export reads the backend: wait for the upload of every raw read
    await expect.poll(() => count('SELECT count(*) AS n FROM raw_fastq_data WHERE sample_id = $1', [sampleId]), poll).toBe(5000);
    const rows = await runRows('processed_kraken_uniq_report', 'sequence');
    const root = rows.find((r) => String(r.tax_name).toLowerCase() === 'root')!;
    const classified = Number(root.reads);
    const rate = Number(root.percentage);
    const unclassified = Math.round((classified * (100 - rate)) / rate);
    const inEnglish = (n: number) => n.toLocaleString('en-US');

    const requested: string[] = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await tile('sequence').getByRole('button', { name: 'View Data' }).click();
    const dialog = page.getByRole('dialog', { name: 'Taxonomic Classification Analysis' });
    const figure = (title: string) => dialog.getByRole('group', { name: title, exact: true }).locator('p').allTextContents();
    await expect.poll(() => figure('Total Reads')).toEqual(['Total Reads', inEnglish(classified + unclassified)]);
    expect(await figure('Classified')).toEqual(['Classified', inEnglish(classified), `${rate.toFixed(2)}%`]);
    expect(await figure('Unclassified')).toEqual(['Unclassified', inEnglish(unclassified), `${(100 - rate).toFixed(2)}%`]);
    expect(await figure('Unique Taxa')).toEqual(['Unique Taxa', String(rows.length - 1)]);
    expect(classified + unclassified).toBe(5000);
    await dialog.locator('.recharts-surface').first().waitFor();
    await shoot('analysis-summary');

    await dialog.getByRole('tab', { name: 'Taxonomy Distribution' }).click();
    expect(await dialog.getByRole('row').count()).toBe(rows.length + 1);
    await dialog
      .getByRole('columnheader', { name: /^Reads/ })
      .getByRole('button')
      .click();
    const shown = await dialog.getByRole('row').locator('td:first-child').allTextContents();
    expect(shown).toEqual([...rows].sort((a, b) => Number(a.reads) - Number(b.reads)).map((r) => r.tax_name));
    await dialog.getByPlaceholder('Search by taxonomy name...').fill('deformed wing');
    expect(await dialog.getByRole('row').count()).toBe(1 + rows.filter((r) => /deformed wing/i.test(String(r.tax_name))).length);
    await dialog.getByPlaceholder('Search by taxonomy name...').fill('');
    await shoot('analysis-distribution');

    await dialog.getByRole('tab', { name: 'Taxonomy Hierarchy' }).click();
    await dialog.getByText(`Total nodes: ${rows.length}`).waitFor();
    for (const name of ['Viruses', 'ssRNA(+) insect viruses', 'Deformed wing virus']) {
      await dialog.getByRole('treeitem', { name, exact: true }).getByRole('button').first().click();
    }
    await dialog.getByRole('treeitem', { name: 'Varroa destructor virus 1' }).waitFor();
    await shoot('analysis-hierarchy');

    // the starburst's own asset is fetched the first time its tab shows
    const CHUNK = '/assets/TaxonomyStarburst-BWrs9Khq.js';
    expect(requested).not.toContain(CHUNK);
    await dialog.getByRole('tab', { name: 'Taxonomy Starburst' }).click();
    const chart = dialog.getByTestId('taxonomy-starburst');
    await chart.locator('.sunburst-arc').first().waitFor();
    expect(requested.filter((p) => p === CHUNK)).toHaveLength(1);
    expect(await chart.locator('.sunburst-arc').count()).toBe(rows.length);
    const centre = () => chart.locator('.sunburst-arc[data-depth="0"]').getAttribute('id');
    expect(await centre()).toBe(`arc-${root.id}`);
    await shoot('analysis-starburst');
    // a real click on the ring of "Viruses", which takes the whole first ring: straight above the centre
    const viruses = rows.find((r) => r.tax_name === 'Viruses')!;
    const box = (await chart.locator('svg').boundingBox())!;
    const unit = Math.min(box.width, box.height) / 700;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2 - 1.5 * (700 / 24) * unit);
    await expect.poll(centre).toBe(`arc-${viruses.id}`);
    await chart.getByRole('button', { name: 'Reset' }).click();
    await expect.poll(centre).toBe(`arc-${root.id}`);
    // back on the tab later: the code is kept, the whole report shows
    await dialog.getByRole('tab', { name: 'Summary' }).click();
    await dialog.getByRole('tab', { name: 'Taxonomy Starburst' }).click();
    await expect.poll(centre).toBe(`arc-${root.id}`);
    expect(requested.filter((p) => p === CHUNK)).toHaveLength(1);

    await dialog.getByRole('button', { name: 'Export Data' }).click();
    await page.getByText('Analysis data exported successfully', { exact: true }).waitFor();
    const exported = JSON.parse(readFileSync(saved.json, 'utf8')) as Row;
    expect(Object.keys(exported)).toEqual(['summary', 'taxonomy', 'rawData', 'metadata']);
    expect(exported.summary).toEqual({
      totalReads: 5000,
      classifiedReads: classified,
      unclassifiedReads: unclassified,
      classificationRate: rate,
      uniqueTaxa: rows.length - 1,
    });
    expect((exported.rawData as Row[]).length).toBe(rows.length);

    await dialog.getByRole('button', { name: 'Download raw FASTQ' }).click();
    await page.getByText('FASTQ downloaded successfully', { exact: true }).waitFor({ timeout: 30_000 });
    const raw = await count('SELECT count(*) AS n FROM raw_fastq_data WHERE sample_id = $1', [sampleId]);
    const lines = readFileSync(saved.fastq, 'utf8').split('\n');
    expect(lines.length).toBe(raw * 4);
    const headers = lines.filter((_, i) => i % 4 === 0);
    expect(headers.every((l) => l.startsWith('@'))).toBe(true);
    expect(new Set(headers.map((l) => l.split(' ')[0])).size).toBe(raw);
    expect(lines.filter((_, i) => i % 4 === 2).every((l) => l === '+')).toBe(true);

    const today = new Date().toISOString().slice(0, 10);
    const saves = app.dialogs().filter((d) => d.dialog === 'save');
    expect(saves.map((d) => [d.defaultPath, d.filters])).toEqual([
      [`kraken-analysis-${today}.json`, [{ name: 'JSON', extensions: ['json'] }]],
      [`sample-${sampleId}.fastq`, [{ name: 'FASTQ', extensions: ['fastq'] }]],
    ]);
  }, 300_000);
});
