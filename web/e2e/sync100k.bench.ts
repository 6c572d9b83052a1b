// Benchmark, not a test: 100,000 rows inserted locally in one statement, uploaded, and synchronised
// into an empty local database, in both storage modes, each against baselines measured in the same
// run, with the page's memory (JS heap of the page, peak resident memory of its renderer process).
// Each page has a browser profile of its own on disk, as the application's view has: a browser
// context without one keeps its storage in memory, behind calls to the browser's own process.
// Run: npm run bench:sync   (BENCH_MODES=idb-batch-atomic runs one storage mode only)
import { mkdtempSync } from 'node:fs';
import { readdir, readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchPersistent } from './browser';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG as ORG, until } from './syncPages';

const ROWS = 100_000;
const MODES = (process.env.BENCH_MODES ? process.env.BENCH_MODES.split(',') : ['idb-batch-atomic', 'opfs-coop-sync']) as readonly string[];
let s: StandIn;

beforeAll(async () => {
  s = await startStandIn('bench');
});
afterAll(async () => {
  await s?.stop();
});

/** Peak resident memory (VmHWM) of every Chromium renderer process below this process, in MiB. */
async function rendererPeakMiB(): Promise<number> {
  const parents = new Map<number, number>();
  const renderers: number[] = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if ((await readFile(`/proc/${name}/cmdline`, 'utf8')).includes('--type=renderer')) renderers.push(Number(name));
    } catch {
      /* gone */
    }
  }
  const mine = (pid: number) => {
    for (let p = pid, i = 0; p > 1 && i < 20; p = parents.get(p) ?? 0, i++) if (p === process.pid) return true;
    return false;
  };
  let total = 0;
  for (const pid of renderers.filter(mine)) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    total += Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
  }
  return total;
}

async function heapMiB(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  const { usedSize } = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
  await cdp.detach();
  return usedSize / 2 ** 20;
}

const profiles = new WeakMap<BrowserContext, string>();

/** Closes the page's browser and removes its profile. */
async function closePage(page: Page): Promise<void> {
  const context = page.context();
  await context.close();
  const profile = profiles.get(context);
  if (profile) await rm(profile, { recursive: true, force: true, maxRetries: 5 }).catch(() => undefined);
}

async function openPage(mode: string): Promise<Page> {
  const profile = mkdtempSync(join(s.dir, 'profile-'));
  const context = await launchPersistent(profile, { viewport: { width: 1280, height: 800 } });
  profiles.set(context, profile);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${s.pageUrl}/?storage=${mode}`);
  await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
  return page;
}

async function signIn(page: Page, email: string): Promise<void> {
  const error = await page.evaluate(([e, p]) => window.harness.signIn(e, p), [email, s.seedPassword]);
  if (error) throw new Error(error);
  // looked at every 20 ms: the page's own moment, not a poll's step, ends the timing
  await page.waitForFunction(() => window.harness.status().hasSynced, null, { polling: 20, timeout: 600_000 });
}

const seconds = (ms: number) => (ms / 1000).toFixed(2);
const ratio = (ms: number, base: number) => (ms / base).toFixed(2);
const pending = (page: Page) => page.evaluate(() => window.harness.pendingUploads());
const pgCount = async (prefix: string) => (await s.pool.query(`SELECT count(*)::int AS n FROM file_nodes WHERE id LIKE $1`, [`${prefix}-%`])).rows[0].n as number;

test('100,000 rows', async () => {
  const lines: string[] = [];
  for (const mode of MODES) {
    const prefix = `bench-${mode}`;
    // Baseline: PostgreSQL itself inserting 100,000 rows of the same table, change log included.
    let t = Date.now();
    await s.pool.query(
      `INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable)
       SELECT 'base-' || i, $1, 'Node ' || i, 'folder', '2024-01-01T00:00:00.000+00:00', '2024-01-01T00:00:00.000+00:00', 1, 0
       FROM generate_series(0, ${ROWS - 1}) AS i`,
      [ORG],
    );
    const pgInsertMs = Date.now() - t;
    await s.pool.query(`DELETE FROM file_nodes WHERE id LIKE 'base-%'`);

    const uploader = await openPage(mode);
    await signIn(uploader, 'admin@demo.brinewell.test');
    // Baseline: the same statement into a table of the same columns without change capture.
    const plainMs = await uploader.evaluate(([n, org]) => window.harness.insertNodesOnce(n as number, org as string, 'plain', true), [ROWS, ORG]);
    t = Date.now();
    const localMs = await uploader.evaluate(([n, org, p]) => window.harness.insertNodesOnce(n as number, org as string, p as string), [ROWS, ORG, prefix]);
    const insertedAt = Date.now();
    await until(
      () => pending(uploader),
      (n) => n === 0,
      600_000,
    );
    const uploadMs = Date.now() - insertedAt;
    if ((await pgCount(prefix)) !== ROWS) throw new Error(`${mode}: not every row reached PostgreSQL`);
    const uploaderHeap = await heapMiB(uploader);
    const uploaderRss = await rendererPeakMiB();
    await closePage(uploader);
    lines.push(
      `${mode}:`,
      `  local insert of ${ROWS} rows in one statement: ${seconds(localMs)} s; the same statement without capture: ${seconds(plainMs)} s; ratio ${ratio(localMs, plainMs)} (goal 2)`,
      `  upload until the queue is empty: ${seconds(uploadMs)} s; PostgreSQL inserting the same rows: ${seconds(pgInsertMs)} s; ratio ${ratio(uploadMs, pgInsertMs)} (goal 3)`,
      `  uploader: page JS heap ${uploaderHeap.toFixed(0)} MiB; renderer peak RSS ${uploaderRss.toFixed(0)} MiB`,
    );

    // Baselines: reading the organisation's rows out of PostgreSQL here, and the browser's own bulk insert of as many.
    t = Date.now();
    const { rowCount } = await s.pool.query(`SELECT * FROM file_nodes WHERE org_id = $1`, [ORG]);
    const pgReadMs = Date.now() - t;
    const reader = await openPage(mode);
    const applyMs = await reader.evaluate(([n, org]) => window.harness.insertNodesOnce(n as number, org as string, 'apply', true), [rowCount ?? ROWS, ORG]);
    t = Date.now();
    await signIn(reader, 'viewer@demo.brinewell.test');
    const syncMs = Date.now() - t;
    const [{ n }] = await reader.evaluate(() => window.harness.query('SELECT count(*) AS n FROM file_nodes'));
    const readerHeap = await heapMiB(reader);
    const readerRss = await rendererPeakMiB();
    await closePage(reader);
    const slower = Math.max(pgReadMs, applyMs);
    lines.push(
      `  first synchronisation of ${n} rows (sign-in to has synced): ${seconds(syncMs)} s; PostgreSQL read ${seconds(pgReadMs)} s, browser bulk insert ${seconds(applyMs)} s; ratio to the slower ${ratio(syncMs, slower)} (goal 1.5)`,
      `  reader: page JS heap ${readerHeap.toFixed(0)} MiB; renderer peak RSS ${readerRss.toFixed(0)} MiB`,
    );
    await s.pool.query(`DELETE FROM file_nodes WHERE id LIKE $1`, [`${prefix}-%`]);
    console.log(lines.slice(-6).join('\n'));
  }
  console.log(lines.join('\n'));
});
