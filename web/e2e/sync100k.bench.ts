// Benchmark, not a test: 100,000 rows inserted locally and uploaded, and 100,000 rows synchronised
// into an empty local database, each with a PostgreSQL-side baseline measured in the same run, and
// the page's memory (JS heap of the page, peak resident memory of its renderer process).
// Run: npm run bench:sync
import { readdir, readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { startStandIn, type StandIn } from './standIn';

const ROWS = 100_000;
const ORG = '6f1d3c1e-5b7a-4c55-9a49-2d1f0c6b7a01';
let s: StandIn;

beforeAll(async () => {
  s = await startStandIn('bench');
});
afterAll(async () => {
  await s?.stop();
});

async function until<T>(check: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 600_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!ok(await check())) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}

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

async function signedInPage(email: string): Promise<Page> {
  const context = await s.browser.newContext();
  const page = await context.newPage();
  await page.goto(s.pageUrl);
  await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
  const error = await page.evaluate(([e, p]) => window.harness.signIn(e, p), [email, s.seedPassword]);
  if (error) throw new Error(error);
  await until(() => page.evaluate(() => window.harness.status().hasSynced), (v) => v);
  return page;
}

const seconds = (ms: number) => (ms / 1000).toFixed(2);

test('100,000 rows', async () => {
  const lines: string[] = [];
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

  const uploader = await signedInPage('admin@demo.brinewell.test');
  t = Date.now();
  await uploader.evaluate(([n, org]) => window.harness.insertMany(n as number, org as string, 'bench'), [ROWS, ORG]);
  const localInsertMs = Date.now() - t;
  await until(async () => (await s.pool.query(`SELECT count(*)::int AS n FROM file_nodes WHERE id LIKE 'bench-%'`)).rows[0].n, (n) => n === ROWS);
  const uploadedMs = Date.now() - t;
  await until(() => uploader.evaluate(() => window.harness.pendingUploads()), (n) => n === 0);
  const uploaderHeap = await heapMiB(uploader);
  const uploaderRss = await rendererPeakMiB();
  await uploader.context().close();
  lines.push(
    `local insert of ${ROWS} rows: ${seconds(localInsertMs)} s; inserted and uploaded: ${seconds(uploadedMs)} s`,
    `  baseline, PostgreSQL inserting the same rows: ${seconds(pgInsertMs)} s; ratio ${(uploadedMs / pgInsertMs).toFixed(1)}`,
    `  page JS heap ${uploaderHeap.toFixed(0)} MiB; renderer peak RSS ${uploaderRss.toFixed(0)} MiB`,
  );

  // Baseline: reading the same rows out of PostgreSQL in this process.
  t = Date.now();
  await s.pool.query(`SELECT * FROM file_nodes WHERE org_id = $1`, [ORG]);
  const pgReadMs = Date.now() - t;
  t = Date.now();
  const reader = await signedInPage('viewer@demo.brinewell.test');
  const syncMs = Date.now() - t;
  const [{ n }] = await reader.evaluate(() => window.harness.query('SELECT count(*) AS n FROM file_nodes'));
  const readerHeap = await heapMiB(reader);
  const readerRss = await rendererPeakMiB();
  lines.push(
    `full synchronisation of ${n} rows into an empty local database (sign-in to has synced): ${seconds(syncMs)} s`,
    `  baseline, reading the same rows from PostgreSQL: ${seconds(pgReadMs)} s; ratio ${(syncMs / pgReadMs).toFixed(1)}`,
    `  page JS heap ${readerHeap.toFixed(0)} MiB; renderer peak RSS ${readerRss.toFixed(0)} MiB`,
  );
  console.log(lines.join('\n'));
});
