// The data views over real processed rows, in Chromium with the native core behind the page and the
// backend stand-in on PostgreSQL. A real cast and a real sequencing run are processed by the native
// commands (against the demo reference database), their rows put into PostgreSQL as an import
// leaves them, and each view is opened over the rows PostgreSQL holds. The exports go through the
// host's scripted save dialog and its file-system plug-in.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { schemaTables } from '../src/db/schema';
import { BUILD, LOOPBACK, REPO, openMainApp, type MainApp } from './main-app';
import { startReleaseServer, type ReleaseServer } from './release-server';
import { startStandIn, type StandIn } from './standIn';

const INVOKE = resolve(BUILD, 'tools/invoke/invoke');
const available = existsSync(LOOPBACK) && existsSync(INVOKE) && existsSync(resolve(BUILD, 'tools/builddb/builddb'));
const SHOTS = join(BUILD, 'e2e');
const REALDATA = resolve(REPO, '../shared/realdata');
const CAST = join(REALDATA, 'rsk/230975_20231206_1027.rsk');
// 5,000 reads of a honey-bee virus sample: more raw rows than one page of the table interface
const READS = join(REALDATA, 'fastq/SRR059298_first5000.fastq.gz');
const DEMO_ORG_ID = '6f1d3c1e-5b7a-4c55-9a49-2d1f0c6b7a01';

let standIn: StandIn;
let releases: ReleaseServer;
let app: MainApp;
let pageDir: string;
let work: string;
const ids = { sample: randomUUID(), ctdRun: randomUUID(), seqRun: randomUUID(), ammoniaRun: randomUUID(), user: '' };
const saved = { json: '', fastq: '' };

type Row = Record<string, unknown>;
const sql = async <T = Row>(text: string, params: unknown[] = []) => (await standIn.pool.query(text, params)).rows as T[];

/** One native command through the real dispatcher; its reply's ok value. */
function invokeNative(command: string, args: Row, resourceDir: string): Row {
  const out = execFileSync(INVOKE, [command, '--args', JSON.stringify(args), '--resource-dir', resourceDir], { maxBuffer: 1 << 30, encoding: 'utf8' });
  const reply = JSON.parse(out.trim().split('\n').at(-1)!) as { ok?: { report: Row }; err?: unknown };
  if (!reply.ok) throw new Error(`${command} failed: ${JSON.stringify(reply.err)}`);
  return reply.ok.report;
}

/** Rows into a PostgreSQL table, each column from the row key of the same name. */
async function insertRows(table: string, rows: Row[]) {
  for (let at = 0; at < rows.length; at += 2000) {
    await standIn.pool.query(`INSERT INTO ${table} SELECT * FROM json_populate_recordset(NULL::${table}, $1::json)`, [JSON.stringify(rows.slice(at, at + 2000))]);
  }
}

/** A table's rows of one run as the page's local database gives them: integer columns as numbers. */
async function runRows(table: keyof typeof schemaTables, runId: string): Promise<Row[]> {
  const columns = schemaTables[table].columns as Record<string, { type: string }>;
  const rows = await sql(`SELECT * FROM ${table} WHERE processed_data_id = $1`, [runId]);
  return rows.map((row) => Object.fromEntries(Object.entries(row).map(([k, v]) => [k, columns[k]?.type === 'integer' && v !== null ? Number(v) : v])));
}

async function seedRuns() {
  const resourceDir = join(work, 'native');
  mkdirSync(join(resourceDir, 'resources'), { recursive: true });
  // the demo reference database, built from the real genomes by the project's script
  execFileSync(join(REPO, 'scripts/demo-reference'), ['--owner-pid', String(process.pid)], {
    env: { ...process.env, BRINEWELL_RESOURCE_DIR: join(work, 'demo'), BRINEWELL_BUILD_DIR: BUILD },
    stdio: 'ignore',
  });
  cpSync(join(BUILD, 'demo-reference/db'), join(resourceDir, 'resources'), { recursive: true });

  ids.user = (await sql<{ id: string }>(`SELECT id FROM auth.users WHERE email = 'researcher@demo.brinewell.test'`))[0]!.id;
  const owner = { user_id: ids.user, org_id: DEMO_ORG_ID, sample_id: ids.sample };
  const runRow = (id: string, data_type: string) => ({ id, data_type, ...owner, processing_state: 'complete', status_message: 'Complete', progress_percentage: 100, created_at: new Date().toISOString() });
  await insertRows('processed_data_improved', [runRow(ids.ctdRun, 'ctd'), runRow(ids.seqRun, 'sequence'), runRow(ids.ammoniaRun, 'nutrient_ammonia')]);

  const cast = invokeNative('handle_ctd_data', { ...owner, raw_data_id: randomUUID(), processed_data_id: ids.ctdRun, file_paths: [CAST] }, resourceDir);
  await insertRows(
    'processed_ctd_rbr_data_values',
    (cast.processed_data as Row[]).map(({ tstamp, ...row }) => ({ ...row, timestamp: String(tstamp), id: randomUUID() })),
  );

  const run = invokeNative('handle_sequence_data', { file_paths: [READS], processed_data_id: ids.seqRun, raw_data_id: randomUUID(), ...owner }, resourceDir);
  await insertRows('processed_kraken_uniq_report', run.processed_kraken_uniq_report as Row[]);
  await insertRows('raw_fastq_data', run.raw_sequences as Row[]);

  await insertRows('processed_nutrient_ammonia_data', [{ id: randomUUID(), processed_data_id: ids.ammoniaRun, ...owner, ammonia: 0.52, ammonium: 30.53 }]);
}

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' };

/**
 * The test page in place of the main page: the main page's own HTML, served by the loopback
 * transport with the host bridge in it, loads the test page's script and style instead of its own.
 */
async function openViewsPage(): Promise<Page> {
  const { page } = app;
  const main = new URL(page.url());
  const html = readFileSync(join(pageDir, 'index.html'), 'utf8');
  const script = html.match(/<script type="module"[^>]* src="([^"]+)"/)![1]!;
  const style = html.match(/<link rel="stylesheet"[^>]* href="([^"]+)"/)![1]!;
  await page.route(`${main.origin}/assets/**`, (route) => {
    let path = new URL(route.request().url()).pathname;
    // the main page's script loads the test page's one, which its lazy chunks import by its own name
    if (/^\/assets\/index-[^/]*\.js$/.test(path) && path !== script) return route.fulfill({ status: 200, contentType: 'text/javascript', body: `import ${JSON.stringify(script)};` });
    if (/^\/assets\/index-[^/]*\.css$/.test(path)) path = style;
    const file = resolve(pageDir, `.${path}`);
    if (!file.startsWith(pageDir) || !existsSync(file)) return route.continue();
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
  await page.goto(main.href);
  await page.locator('body[data-state="ready"]').waitFor({ state: 'attached' });
  expect(await page.evaluate(([email, password]) => window.viewsHarness.signIn(email!, password!), ['researcher@demo.brinewell.test', standIn.seedPassword])).toBeNull();
  return page;
}

async function show(page: Page, kind: string, rows: Row[], title: string) {
  await page.evaluate(([k, r, t, s]) => window.viewsHarness.show(k as never, r as never, t as string, s as string), [kind, rows, title, ids.sample] as const);
}

async function shoot(page: Page, name: string) {
  for (const theme of ['light', 'dark'] as const) {
    await page.evaluate((t) => window.viewsHarness.theme(t), theme);
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(SHOTS, `views-${name}-${theme}.png`) });
  }
  await page.evaluate(() => window.viewsHarness.theme('light'));
}

beforeAll(async () => {
  if (!available) return;
  mkdirSync(SHOTS, { recursive: true });
  standIn = await startStandIn('views', { testPage: false });
  releases = await startReleaseServer();
  work = mkdtempSync(join(standIn.dir, 'views-'));
  pageDir = join(work, 'page');
  await build({
    configFile: false,
    logLevel: 'error',
    root: join(REPO, 'web/e2e/views'),
    base: '/',
    esbuild: { jsx: 'automatic' },
    build: { outDir: pageDir, emptyOutDir: true, target: 'es2022', minify: false },
  });
  await seedRuns();
  saved.json = join(work, 'analysis.json');
  saved.fastq = join(work, 'reads.fastq');
  app = await openMainApp(standIn, { releases, dialogAnswers: [saved.json, saved.fastq] });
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
  let page: Page;

  test('the cast profile offers the cast\'s variables and plots the chosen ones against depth', async () => {
    page = await openViewsPage();
    const rows = await runRows('processed_ctd_rbr_data_values', ids.ctdRun);
    expect(rows.length).toBeGreaterThan(100);
    await show(page, 'ctd', rows, 'CTD Data');
    const dialog = page.getByRole('dialog', { name: 'CTD Data' });
    expect(await dialog.getByRole('checkbox').count()).toBe(8);
    const first = rows[0]!;
    await dialog.getByLabel(`Temperature (${first.temperature_unit})`).check();
    const chart = dialog.getByTestId('ctd-profile-chart');
    await chart.locator('.recharts-scatter-symbol').first().waitFor();
    const plotted = rows.filter((r) => typeof r.temperature === 'number' && typeof r.depth === 'number').length;
    expect(await chart.locator('.recharts-scatter-symbol').count()).toBe(plotted);
    await expect.poll(() => chart.locator('.recharts-label').allTextContents()).toEqual([`Temperature (${first.temperature_unit})`, `Depth (${first.depth_unit})`]);
    // depth grows downwards: the shallowest tick is at the top
    const ticks = (await chart.locator('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value').allTextContents()).map(Number);
    expect(ticks[0]).toBeLessThan(ticks.at(-1)!);
    const tickY = await chart.locator('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().y));
    expect(tickY[0]).toBeLessThan(tickY.at(-1)!);

    await dialog.getByLabel(`Salinity (${first.salinity_unit})`).check();
    await expect.poll(() => chart.locator('.recharts-legend-item-text').allTextContents()).toEqual([`Temperature (${first.temperature_unit})`, `Salinity (${first.salinity_unit})`]);
    expect(await chart.locator('.recharts-label').first().textContent()).toBe('Variable Value');
    await shoot(page, 'ctd-profile');
    await page.keyboard.press('Escape');
  });

  test('the ammonia details show the stored values', async () => {
    await show(page, 'nutrient_ammonia', await runRows('processed_nutrient_ammonia_data', ids.ammoniaRun), 'Nutrient Ammonia');
    const dialog = page.getByRole('dialog', { name: 'Nutrient Ammonia' });
    await dialog.getByText('Nutrient Ammonia Details').waitFor();
    expect(await dialog.getByText(/^\d+\.\d\d$/).allTextContents()).toEqual(['0.52', '30.53']);
    await shoot(page, 'ammonia');
    await page.keyboard.press('Escape');
  });

  test('the analysis dialog: figures of the report, its tabs, the starburst and both exports', async () => {
    const rows = await runRows('processed_kraken_uniq_report', ids.seqRun);
    const root = rows.find((r) => String(r.tax_name).toLowerCase() === 'root')!;
    const classified = Number(root.reads);
    const rate = Number(root.percentage);
    const unclassified = Math.round((classified * (100 - rate)) / rate);
    const count = (n: number) => n.toLocaleString('en-US');

    const chunks: string[] = [];
    page.on('request', (request) => chunks.push(new URL(request.url()).pathname));
    await show(page, 'sequence', rows, '');
    const dialog = page.getByRole('dialog', { name: 'Taxonomic Classification Analysis' });
    const figure = (title: string) => dialog.getByRole('group', { name: title, exact: true }).locator('p').allTextContents();
    expect(await figure('Total Reads')).toEqual(['Total Reads', count(classified + unclassified)]);
    expect(await figure('Classified')).toEqual(['Classified', count(classified), `${rate.toFixed(2)}%`]);
    expect(await figure('Unclassified')).toEqual(['Unclassified', count(unclassified), `${(100 - rate).toFixed(2)}%`]);
    expect(await figure('Unique Taxa')).toEqual(['Unique Taxa', String(rows.length - 1)]);
    expect(classified + unclassified).toBe(5000);
    await dialog.locator('.recharts-surface').first().waitFor();
    await shoot(page, 'analysis-summary');

    await dialog.getByRole('tab', { name: 'Taxonomy Distribution' }).click();
    expect(await dialog.getByRole('row').count()).toBe(rows.length + 1);
    await dialog.getByPlaceholder('Search by taxonomy name...').fill('deformed wing');
    expect(await dialog.getByRole('row').count()).toBe(1 + rows.filter((r) => /deformed wing/i.test(String(r.tax_name))).length);
    await dialog.getByPlaceholder('Search by taxonomy name...').fill('');
    await shoot(page, 'analysis-distribution');

    await dialog.getByRole('tab', { name: 'Taxonomy Hierarchy' }).click();
    await dialog.getByText(`Total nodes: ${rows.length}`).waitFor();
    await dialog.getByRole('treeitem', { name: 'Viruses' }).getByRole('button').first().click();
    await dialog.getByRole('treeitem', { name: 'ssRNA(+) insect viruses' }).waitFor();
    await shoot(page, 'analysis-hierarchy');

    expect(chunks.some((p) => p.includes('TaxonomyStarburst'))).toBe(false);
    await dialog.getByRole('tab', { name: 'Taxonomy Starburst' }).click();
    const chart = dialog.getByTestId('taxonomy-starburst');
    await chart.locator('.sunburst-arc').first().waitFor();
    expect(chunks.filter((p) => p.includes('TaxonomyStarburst'))).toHaveLength(1);
    expect(await chart.locator('.sunburst-arc').count()).toBe(rows.length);
    const centre = () => chart.locator('.sunburst-arc[data-depth="0"]').getAttribute('id');
    expect(await centre()).toBe(`arc-${root.id}`);
    await shoot(page, 'analysis-starburst');
    const viruses = rows.find((r) => r.tax_name === 'Viruses')!;
    // a real click on the ring of "Viruses", which takes the whole first ring: straight above the centre
    const box = (await chart.locator('svg').boundingBox())!;
    const unit = Math.min(box.width, box.height) / 700;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2 - 1.5 * (700 / 24) * unit);
    await expect.poll(centre).toBe(`arc-${viruses.id}`);
    await chart.getByRole('button', { name: 'Reset' }).click();
    await expect.poll(centre).toBe(`arc-${root.id}`);

    await dialog.getByRole('button', { name: 'Export Data' }).click();
    await page.getByText('Analysis data exported successfully', { exact: true }).waitFor();
    const exported = JSON.parse(readFileSync(saved.json, 'utf8')) as Row;
    expect(Object.keys(exported)).toEqual(['summary', 'taxonomy', 'rawData', 'metadata']);
    expect((exported.rawData as Row[]).length).toBe(rows.length);

    await dialog.getByRole('button', { name: 'Download raw FASTQ' }).click();
    await page.getByText('FASTQ downloaded successfully', { exact: true }).waitFor({ timeout: 30_000 });
    const raw = Number((await sql<{ n: string }>('SELECT count(*) AS n FROM raw_fastq_data WHERE sample_id = $1', [ids.sample]))[0]!.n);
    expect(raw).toBe(5000);
    const lines = readFileSync(saved.fastq, 'utf8').split('\n');
    expect(lines.length).toBe(raw * 4);
    expect(lines.filter((l, i) => i % 4 === 0 && l.startsWith('@')).length).toBe(raw);
    expect(new Set(lines.filter((_, i) => i % 4 === 0).map((l) => l.split(' ')[0])).size).toBe(raw);

    const today = new Date().toISOString().slice(0, 10);
    const saves = app.dialogs().filter((d) => d.dialog === 'save');
    expect(saves.map((d) => [d.defaultPath, d.filters])).toEqual([
      [`kraken-analysis-${today}.json`, [{ name: 'JSON', extensions: ['json'] }]],
      [`sample-${ids.sample}.fastq`, [{ name: 'FASTQ', extensions: ['fastq'] }]],
    ]);
  });
});
