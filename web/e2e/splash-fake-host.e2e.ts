// The built splash page in Chromium with a stand-in host API: what the user sees for the events
// and replies the native side can send.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { WAITING, consoleOf, launchBrowser, rowsOf } from './browser';
import { FAKE_BRIDGE, fakeReplies, startPageServer, type FakeReplies, type PageServer } from './page-server';

const DIST = resolve(__dirname, '../dist');
const OUT = process.env.BRINEWELL_E2E_OUT ?? resolve(__dirname, '../../build/default/e2e');

let browser: Browser;
let server: PageServer;
let context: BrowserContext;
let page: Page;
let lines: ReturnType<typeof consoleOf>;
const responses: string[] = [];

beforeAll(async () => {
  server = await startPageServer(DIST);
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 600, height: 800 } });
  page = await context.newPage();
  lines = consoleOf(page);
  page.on('response', (r) => responses.push(`${r.status()} ${new URL(r.url()).pathname}`));
  await page.addInitScript(FAKE_BRIDGE);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(() => {
  lines.clear();
  responses.splice(0);
});

// A fresh load of the splash page. Without `globe` its outlines are not served: the globe then
// stands still (its own test shows it turning), which keeps the busy page quick to answer.
async function openSplash(replies: FakeReplies = {}, { globe = false } = {}) {
  await page.unroute('**/globe-topo.json');
  if (!globe) await page.route('**/globe-topo.json', (route) => route.fulfill({ status: 404 }));
  await page.goto(server.url + 'splashscreen.html' + fakeReplies(replies));
}

const invoked = () => page.evaluate(() => (window as any).__test.invoked as string[]);
const emit = (event: string, payload: unknown) => page.evaluate(([e, p]) => (window as any).__test.emit(e, p), [event, payload] as const);
const settle = (cmd: string, ok: boolean, value: unknown) => page.evaluate(([c, o, v]) => (window as any).__test.settle(c, o, v), [cmd, ok, value] as const);

test('the page loads its libraries and outlines and the globe turns', async () => {
  await openSplash({ download_resources: 'hold' }, { globe: true });
  await expect.poll(() => page.locator('#globe g path').count()).toBe(177);
  // the page, its two libraries and the outlines; nothing else but the browser's icon request
  expect(responses.filter((r) => !r.endsWith('/favicon.ico')).sort()).toEqual([
    '200 /globe-topo.json',
    '200 /libs/d3.min.js',
    '200 /libs/topojson-client.min.js',
    '200 /splashscreen.html',
  ]);
  expect(await page.title()).toBe('Splashscreen with Rotating Globe');
  expect(await page.locator('#globe circle').getAttribute('r')).toBe('180');
  const first = () => page.locator('#globe g path').first().getAttribute('d');
  const before = await first();
  await expect.poll(first).not.toBe(before);
  expect(lines.filter((l) => /^(error|pageerror)/.test(l) && !l.includes('404'))).toEqual([]);
  await emit('download-progress', { file_name: 'database.kdb.gz', downloaded: 425, total_size: 1000 });
  mkdirSync(OUT, { recursive: true });
  await page.screenshot({ path: resolve(OUT, 'splash-globe.png') });
});

describe('progress rows', () => {
  test('a download of 1,000 bytes with 425 received reads 42.50% with the bar at 42.5', async () => {
    await openSplash({ download_resources: 'hold' });
    await expect.poll(invoked).toEqual(['download_resources']);
    await emit('download-progress', { file_name: 'database.kdb.gz', downloaded: 425, total_size: 1000 });
    expect((await rowsOf(page))[0]).toEqual({ status: 'Downloading: 42.50%', bar: 42.5 });
  });

  test('an event for taxDB.gz updates the fourth row; an unknown file name changes nothing', async () => {
    await openSplash({ download_resources: 'hold' });
    await expect.poll(invoked).toEqual(['download_resources']);
    const rowsHtml = () => page.$$eval('.file-progress', (rows) => rows.map((row) => row.outerHTML));
    const before = await rowsHtml();
    await emit('download-progress', { file_name: 'other.gz', downloaded: 1, total_size: 2 });
    await emit('checksum-progress', { file_name: 'taxDB', hashed: 1, total_size: 2 });
    expect(await rowsHtml()).toEqual(before);
    expect(await rowsOf(page)).toEqual(WAITING);
    await emit('decompression-progress', { file_name: 'taxDB.gz', compressed_read: 3, total_compressed_size: 4 });
    expect(await rowsOf(page)).toEqual([...WAITING.slice(0, 3), { status: 'Decompressing: 75.00%', bar: 75 }]);
    expect(await page.locator('#status-taxDB-gz').textContent()).toBe('Decompressing: 75.00%');
  });
});

describe('provisioning', () => {
  test('with every file in place: no event, rows stay waiting, close_splashscreen follows', async () => {
    await openSplash();
    await expect.poll(invoked).toEqual(['download_resources', 'close_splashscreen']);
    expect(await rowsOf(page)).toEqual(WAITING);
    await expect.poll(() => lines).toContain('log: All files downloaded, verified, and decompressed.');
  });

  // The network goes away before the page's content has loaded; the page itself still arrives.
  async function openSplashOffline(replies: FakeReplies) {
    await page.route('**/libs/d3.min.js', async (route) => {
      await context.setOffline(true);
      await route.fulfill({ path: resolve(DIST, 'libs/d3.min.js'), contentType: 'text/javascript' });
    });
    await openSplash(replies);
    await expect.poll(() => lines).toContain('warning: No internet connection detected. Skipping download.');
    expect(await page.evaluate(() => navigator.onLine)).toBe(false);
  }
  async function backOnline() {
    await page.unroute('**/libs/d3.min.js');
    await context.setOffline(false);
  }

  test('offline with every file in place: no download, and the hand-over follows', async () => {
    try {
      await openSplashOffline({ resources_in_place: { ok: [] } });
      await expect.poll(invoked).toEqual(['resources_in_place', 'close_splashscreen']);
      expect(await rowsOf(page)).toEqual(WAITING);
      expect(await page.locator('.failure-box').isVisible()).toBe(false);
    } finally {
      await backOnline();
    }
  });

  test('offline with files missing: the splash names them, waits, and provisions once online', async () => {
    try {
      await openSplashOffline({ resources_in_place: { ok: ['database.kdb.gz', 'taxDB.gz'] } });
      const failure = page.getByRole('alert');
      await page.getByRole('button', { name: 'Try again' }).waitFor();
      expect(await failure.innerText()).toBe(
        'The resources could not be set up.\nThese reference files are not in place yet: database.kdb.gz, taxDB.gz\n' +
          'No internet connection detected. Setting up goes on when the connection is back.\nTry again',
      );
      expect(await invoked()).toEqual(['resources_in_place']);
      mkdirSync(OUT, { recursive: true });
      await page.screenshot({ path: resolve(OUT, 'splash-offline-missing.png') });
    } finally {
      await backOnline();
    }
    await expect.poll(invoked).toEqual(['resources_in_place', 'download_resources', 'close_splashscreen']);
    expect(await page.locator('.failure-box').isVisible()).toBe(false);
  });

  test('a failing file leaves the rows at their last texts and the splash open', async () => {
    await openSplash({ download_resources: 'hold' });
    await expect.poll(invoked).toEqual(['download_resources']);
    await emit('download-progress', { file_name: 'database.kdb.gz', downloaded: 10, total_size: 10 });
    await emit('checksum-progress', { file_name: 'database.kdb.gz', hashed: 4, total_size: 10 });
    await emit('download-progress', { file_name: 'database.idx.gz', downloaded: 1, total_size: 8 });
    const message = 'Failed to download database.idx.gz. HTTP Status: 404 Not Found';
    await settle('download_resources', false, message);
    await expect.poll(() => lines).toContain(`error: Failed to download resources: ${message}`);
    expect(await invoked()).toEqual(['download_resources']);
    expect(await rowsOf(page)).toEqual([{ status: 'Verifying: 40.00%', bar: 40 }, WAITING[1], { status: 'Downloading: 12.50%', bar: 12.5 }, WAITING[3]]);
    // the splash says what failed and offers to try again, which makes the same call again
    const failure = page.getByRole('alert');
    expect(await failure.innerText()).toBe(`The resources could not be set up.\n${message}\nTry again`);
    mkdirSync(OUT, { recursive: true });
    await page.screenshot({ path: resolve(OUT, 'splash-failed.png') });
    await page.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(invoked).toEqual(['download_resources', 'download_resources']);
    expect(await page.locator('.failure-box').isVisible()).toBe(false);
    await settle('download_resources', true, null);
    await expect.poll(invoked).toEqual(['download_resources', 'download_resources', 'close_splashscreen']);
  });
});
