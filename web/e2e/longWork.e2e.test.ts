// Long work that looks alive, in Chromium: the sequencing tile while a large run saves (its ring at
// 0 % but moving, the rows stored so far below it) and the sidebar while an upload is under way
// ("Syncing..." with the changes still to upload), each in the light and the dark theme. The page
// is the test page of the page's parts under ?states, over a local database of its own; the
// screenshots go to build/e2e.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchBrowser } from './browser';
import { SHOTS } from './main-app';
import { servePartsPage } from './standIn';

let browser: Browser;
let url = '';
let close = () => undefined as void;

beforeAll(async () => {
  ({ url, close } = await servePartsPage());
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
});
afterAll(async () => {
  await browser?.close();
  close();
});

async function open(theme: 'light' | 'dark'): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1200, height: 640 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  page.on('console', (m) => m.type() === 'error' && console.error('page console:', m.text()));
  await page.goto(`${url}?states&theme=${theme}`);
  await page.locator('body[data-state="ready"]').waitFor({ state: 'attached', timeout: 60_000 });
  await page
    .getByTestId('dropbox-sequence')
    .waitFor()
    .catch(async (e: unknown) => {
      await page.screenshot({ path: join(SHOTS, 'long-work-failed.png') });
      throw e;
    });
  return page;
}

describe.each(['light', 'dark'] as const)('in the %s theme', (theme) => {
  test('a saving run: the ring at 0 % moves, and the reads saved so far show below it', async () => {
    const page = await open(theme);
    const tile = page.getByTestId('dropbox-sequence');
    await expect.poll(() => tile.getAttribute('data-face')).toBe('busy');
    const ring = tile.getByRole('progressbar');
    await expect.poll(() => ring.innerText()).toContain('Saving sequence data to the database...');
    expect(await ring.getAttribute('aria-valuenow')).toBe('0');
    // the arc that moves turns: its angle differs between two moments
    const angle = () => tile.getByTestId('progress-activity').evaluate((e) => getComputedStyle(e).transform);
    const first = await angle();
    await page.waitForTimeout(300);
    expect(await angle()).not.toBe(first);
    // 86,000 of a run's 200,000 rows: two rows a read, told in reads to two digits, and the ring at their share
    await page.evaluate(() => window.statesHarness.saved(86_000, 200_000));
    await ring.getByText('about 43,000 of 100,000 reads saved').waitFor();
    expect(await ring.getAttribute('aria-valuenow')).toBe('43');
    await tile.screenshot({ path: join(SHOTS, `long-save-${theme}.png`), animations: 'allow' });
    // with the run's read count: the reads saved, then their classifications, exactly
    await page.evaluate(() => window.statesHarness.saved(61_234, 200_000, { count: 100_000, saved: 61_234, classified: 0 }));
    await ring.getByText('61,234 of 100,000 reads saved').waitFor();
    await page.evaluate(() => window.statesHarness.saved(150_000, 200_000, { count: 100_000, saved: 100_000, classified: 50_000 }));
    await ring.getByText('taxa of 50,000 of 100,000 reads saved').waitFor();
    expect(await ring.getAttribute('aria-valuenow')).toBe('75');
    await tile.screenshot({ path: join(SHOTS, `long-save-classifications-${theme}.png`), animations: 'allow' });
    await page.close();
  });

  test('an upload under way: "Syncing..." with the changes still to upload', async () => {
    const page = await open(theme);
    // a page that has synchronised once ("Syncing..." stands until then)
    await page.evaluate(() => window.statesHarness.status({ connected: true, uploading: true, hasSynced: true }));
    await page.getByText('Syncing...').waitFor();
    // the seeded rows wait in the upload queue: one change each
    await page.getByText(/^\d+ changes to upload$/).waitFor();
    await page.screenshot({ path: join(SHOTS, `syncing-${theme}.png`), clip: { x: 0, y: 0, width: 420, height: 640 } });
    await page.evaluate(() => window.statesHarness.status({ uploading: false }));
    await page.getByText('Waiting to upload').waitFor();
    expect(await page.getByText(/changes? to upload$/).count()).toBe(0);
    await page.close();
  });
});
