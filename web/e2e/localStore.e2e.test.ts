// The local database alone in Chromium (IndexedDB on Linux): large statements and failures.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startStandIn, type StandIn } from './standIn';

const ORG = '6f1d3c1e-5b7a-4c55-9a49-2d1f0c6b7a01';
let standIn: StandIn;
let page: Page;

beforeAll(async () => {
  standIn = await startStandIn('store');
  page = await standIn.browser.newPage();
  await page.goto(standIn.pageUrl);
  await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
});
afterAll(async () => {
  await standIn?.stop();
});

const local = (sql: string) => page.evaluate((s) => window.harness.query(s), sql);

describe('large statements', () => {
  test('one statement inserting 100,000 raw reads completes and the rows are there', async () => {
    const result = await page.evaluate((org) => window.harness.insertReads(100_000, org, 'big').then((r) => r.rowsAffected), ORG);
    expect(result).toBe(100_000);
    expect(await local('SELECT count(*) AS n FROM raw_fastq_data')).toEqual([{ n: 100_000 }]);
  }, 180_000);
});

describe('a large statement that fails', () => {
  test('fails with the message, keeps none of its rows, and the next query runs', async () => {
    // the first 60,000 rows are new and outgrow the page cache; then come ids of rows there already
    await local("UPDATE raw_fastq_data SET id = 'spill-' || substr(id, 5) WHERE id LIKE 'big-%' AND CAST(substr(id, 5) AS INTEGER) >= 60000");
    const failed = await page.evaluate(
      (org) =>
        window.harness.insertReads(100_000, org, 'spill').then(
          () => null,
          (error: Error) => error.message,
        ),
      ORG,
    );
    expect(failed).toMatch(/UNIQUE constraint failed: raw_fastq_data.id/);
    expect(await local("SELECT count(*) AS n FROM raw_fastq_data WHERE id LIKE 'spill-%'")).toEqual([{ n: 40_000 }]);
    expect(await local('SELECT count(*) AS n FROM raw_fastq_data')).toEqual([{ n: 100_000 }]);
    expect(await local('PRAGMA integrity_check')).toEqual([{ integrity_check: 'ok' }]);
    // Local writes are still queued for upload.
    const queued = async () => (await local('SELECT count(*) AS n FROM ps_crud'))[0].n as number;
    const before = await queued();
    await local("INSERT INTO organizations (id, name) VALUES ('after-failure', 'After')");
    expect(await queued()).toBe(before + 1);
  }, 180_000);
});

describe('the origin-private file system (the storage of other platforms)', () => {
  test('a statement larger than the page cache is stored, kept across a reload, and its failure undone', async () => {
    const opfs = await standIn.browser.newPage();
    try {
      await opfs.goto(`${standIn.pageUrl}/?storage=opfs-coop-sync`);
      const ready = () => opfs.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
      await ready();
      const query = (sql: string) => opfs.evaluate((s) => window.harness.query(s), sql);
      expect(await opfs.evaluate((org) => window.harness.insertReads(100_000, org, 'opfs').then((r) => r.rowsAffected), ORG)).toBe(100_000);
      await opfs.reload();
      await ready();
      expect(await query("SELECT count(*) AS n, count(DISTINCT id) AS ids FROM raw_fastq_data WHERE id LIKE 'opfs-%'")).toEqual([{ n: 100_000, ids: 100_000 }]);
      expect(await query("SELECT count(*) AS n FROM ps_crud WHERE tbl = 'raw_fastq_data'")).toEqual([{ n: 100_000 }]);
      // the same ids again: the statement fails as a whole
      const failed = await opfs.evaluate(
        (org) =>
          window.harness.insertReads(100_000, org, 'opfs').then(
            () => null,
            (error: Error) => error.message,
          ),
        ORG,
      );
      expect(failed).toMatch(/UNIQUE constraint failed/);
      expect(await query("SELECT count(*) AS n FROM ps_crud WHERE tbl = 'raw_fastq_data'")).toEqual([{ n: 100_000 }]);
    } finally {
      await opfs.close();
    }
  }, 300_000);
});
