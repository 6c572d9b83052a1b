// The built splash page in Chromium with the real native commands behind its bridge (the desktop
// host's loopback transport) and a local reference-file server: what a start with a fresh, a
// provisioned and a broken resources folder looks like.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { WAITING, consoleOf, launchBrowser, rowsOf } from './browser';
import { nativeHostStarter, type NativeHost } from './native-host';
import { LOOPBACK_BRIDGE } from './page-server';

const REPO = resolve(__dirname, '../..');
const DIST = resolve(REPO, 'web/dist');
const BUILD = process.env.BRINEWELL_BUILD_DIR ?? resolve(REPO, 'build/default');
const INVOKE = process.env.BRINEWELL_INVOKE ?? resolve(BUILD, 'tools/invoke/invoke');
const BUILDDB = resolve(BUILD, 'tools/builddb/builddb');
const NAMES = ['database.kdb', 'database.kdb.counts', 'database.idx', 'taxDB'];

// The native side answers download_resources once that command is part of the build.
function nativeDownloadsAvailable(): boolean {
  if (!existsSync(INVOKE)) return false;
  const probe = mkdtempSync(join(tmpdir(), 'splash-probe-'));
  const run = spawnSync(INVOKE, ['download_resources', '--resource-dir', probe], { encoding: 'utf8', timeout: 20_000 });
  rmSync(probe, { recursive: true, force: true });
  return run.status === 0 && !run.stdout.includes('Command download_resources not found');
}

const available = nativeDownloadsAvailable();
const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

let work: string;
let fileServer: ChildProcess;
let filesUrl: string;
let browser: Browser;
let page: Page;
let lines: ReturnType<typeof consoleOf>;
let host: NativeHost | undefined;
const hosts = nativeHostStarter(BUILD, DIST, INVOKE);
// answered bridge calls of the page, by command
const commands: string[] = [];
const content = new Map<string, Buffer>();

async function startFileServer(dir: string): Promise<string> {
  const portFile = join(work, 'port');
  fileServer = spawn(process.execPath, [resolve(REPO, 'scripts/demo-reference-server.mjs'), '--dir', dir, '--port-file', portFile, '--lifetime', '300'], {
    stdio: 'ignore',
  });
  for (let i = 0; i < 100 && !existsSync(portFile); i++) await new Promise((r) => setTimeout(r, 50));
  return `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}/`;
}

// A resources folder whose list names the four files; `change` may alter an entry.
function resourceDir(change: (name: string, entry: Record<string, string>) => void = () => {}): string {
  const dir = mkdtempSync(join(work, 'app-'));
  mkdirSync(join(dir, 'resources'));
  const entries = NAMES.map((name) => {
    const entry: Record<string, string> = {
      file_name: `${name}.gz`,
      file_url: `${filesUrl}${name}.gz`,
      checksum_compressed: sha256(readFileSync(join(work, 'served', `${name}.gz`))),
      checksum_decompressed: sha256(content.get(name)!),
    };
    change(name, entry);
    return ['[[resource]]', ...Object.entries(entry).map(([k, v]) => `${k} = "${v}"`), 'compressed = true'].join('\n');
  });
  writeFileSync(join(dir, 'resources', 'taxdb_config.toml'), entries.join('\n\n') + '\n');
  return dir;
}

// Opens the splash page as a fresh start of the application on `dir`.
async function openSplash(dir: string) {
  await page.goto('about:blank'); // the last page is gone before its host goes
  await host?.close();
  host = await hosts.start(dir);
  lines.clear();
  commands.splice(0);
  // without outlines the globe stands still, which keeps the busy page quick to answer
  await page.route('**/globe-topo.json', (route) => route.fulfill({ status: 404 }));
  await page.goto(host.pageUrl('splashscreen.html'));
  return { commands };
}

// The windows, where the host keeps them: after a hand-over the splash window is gone and the main
// window shows; otherwise both stay as the start made them.
async function expectWindows(handedOver: boolean) {
  if (!host?.windows) return;
  const windows = await host.windows();
  const expected = handedOver
    ? [{ label: 'main', visible: true }]
    : [
        { label: 'main', visible: false },
        { label: 'splashscreen', visible: true },
      ];
  expect([...windows].sort((a, b) => a.label.localeCompare(b.label))).toEqual(expected);
}

// Kept in the page: every text that each status line showed.
function recordStatusTexts() {
  const seen: Record<string, string[]> = {};
  (window as any).__seen = seen;
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      for (const record of records) {
        const el = record.target as HTMLElement;
        if (el.classList?.contains('file-status')) (seen[el.id] ??= []).push(el.textContent ?? '');
      }
    }).observe(document.body, { subtree: true, childList: true });
  });
}

// The phases a row went through: its labels with repeats folded.
function phases(texts: string[]): string[] {
  const labels = texts.map((t) => t.slice(0, t.indexOf(':')));
  return labels.filter((label, i) => label !== labels[i - 1]);
}

describe.skipIf(!available)(`with the native core behind the ${hosts.kind} bridge`, () => {
  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), 'splash-e2e-'));
    mkdirSync(join(work, 'served'));
    // random content, so that every file takes several reads in each phase
    const sizes = [300_000, 60_000, 120_000, 3_000];
    NAMES.forEach((name, i) => {
      content.set(name, randomBytes(sizes[i]!));
      writeFileSync(join(work, 'served', `${name}.gz`), gzipSync(content.get(name)!));
    });
    filesUrl = await startFileServer(join(work, 'served'));
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 600, height: 800 } })).newPage();
    lines = consoleOf(page);
    page.on('requestfinished', (request) => {
      if (new URL(request.url()).pathname !== '/__brinewell/invoke') return;
      const cmd = (JSON.parse(request.postData() ?? '{}') as { cmd?: string }).cmd ?? '';
      // The bridge's own event subscriptions go through the event plug-in; only native commands count.
      if (!cmd.startsWith('plugin:')) commands.push(cmd);
    });
    if (hosts.kind === 'invoke') await page.addInitScript(LOOPBACK_BRIDGE); // the loopback puts in its own
    await page.addInitScript(recordStatusTexts);
  });

  afterAll(async () => {
    await browser?.close();
    await host?.close();
    fileServer?.kill();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a first start downloads, verifies and unpacks every file, then hands over', async () => {
    const dir = resourceDir();
    const { commands } = await openSplash(dir);
    await expect.poll(() => commands, { timeout: 20_000 }).toEqual(['download_resources', 'close_splashscreen']);
    await expect.poll(() => lines).toContain('log: All files downloaded, verified, and decompressed.');
    // the last progress events may come after the reply, on their own stream
    const done = NAMES.map(() => ({ status: 'Verifying: 100.00%', bar: 100 }));
    await expect.poll(() => rowsOf(page), { timeout: 10_000 }).toEqual(done);

    const seen = (await page.evaluate(() => (window as any).__seen)) as Record<string, string[]>;
    for (const name of NAMES) {
      const texts = seen['status-' + `${name}.gz`.replaceAll('.', '-')] ?? [];
      expect(phases(texts), name).toEqual(['Downloading', 'Verifying', 'Decompressing', 'Verifying']);
      for (const text of texts) expect(text).toMatch(/^(Downloading|Verifying|Decompressing): \d+\.\d\d%$/);
      expect(texts.at(-1)).toBe('Verifying: 100.00%');
      expect(readFileSync(join(dir, 'resources', name)).equals(content.get(name)!), name).toBe(true);
    }
    await expectWindows(true);

    // the next start finds every file in place: no event, the rows stay waiting
    const again = await openSplash(dir);
    await expect.poll(() => again.commands, { timeout: 20_000 }).toEqual(['download_resources', 'close_splashscreen']);
    expect(await rowsOf(page)).toEqual(WAITING);
    expect(await page.evaluate(() => (window as any).__seen)).toEqual({});
    await expectWindows(true);
  });

  test('a failing file leaves the splash open and every row at its last text', async () => {
    const dir = resourceDir((name, entry) => {
      if (name === 'taxDB') entry.checksum_compressed = '0'.repeat(64);
      if (name === 'database.idx') entry.file_url = `${filesUrl}missing.gz`;
    });
    const { commands } = await openSplash(dir);
    const failure = () => lines.find((l) => l.startsWith('error: Failed to download resources: '));
    for (let waited = 0; !failure() && waited < 20_000; waited += 100) await new Promise((r) => setTimeout(r, 100));
    expect(failure(), JSON.stringify({ lines, commands })).toBe(
      'error: Failed to download resources: Failed to download database.idx.gz. HTTP Status: 404 Not Found',
    );
    // The files download side by side, so how far each row got when the run failed depends on
    // the machine; what is fixed is that no row shows a text its file did not reach, the 404's
    // row never moved, and the file whose checksum failed was never unpacked. The events come on
    // their own stream and may still be on their way when the reply has come: the rows are read
    // once they have settled at the last text each one was given.
    const ids = NAMES.map((name) => 'status-' + `${name}.gz`.replaceAll('.', '-'));
    const settled = async () => {
      const seen = (await page.evaluate(() => (window as any).__seen)) as Record<string, string[]>;
      const rows = await rowsOf(page);
      return rows.every((row, i) => row.status === (seen[ids[i]!]?.at(-1) ?? 'Waiting...')) ? { rows, seen } : null;
    };
    await expect.poll(settled, { timeout: 10_000 }).not.toBeNull();
    const { rows, seen } = (await settled())!;
    const order = ['Downloading', 'Verifying', 'Decompressing', 'Verifying'];
    NAMES.forEach((name, i) => {
      const texts = seen[ids[i]!] ?? [];
      for (const text of texts) expect(text, name).toMatch(/^(Downloading|Verifying|Decompressing): \d+\.\d\d%$/);
      expect(order.slice(0, phases(texts).length), name).toEqual(phases(texts));
      const percent = texts.length ? Number(texts.at(-1)!.match(/([\d.]+)%$/)![1]) : 0;
      expect(rows[i]!.bar, name).toBeCloseTo(percent, 1);
    });
    expect(rows[2]).toEqual(WAITING[2]); // database.idx: the 404 came before any byte
    expect(phases(seen[ids[3]!] ?? []), 'taxDB').not.toContain('Decompressing');
    // every other download runs to its end before the run reports the failure
    for (const name of ['database.kdb', 'database.kdb.counts']) expect(readFileSync(join(dir, 'resources', name)).equals(content.get(name)!), name).toBe(true);
    await new Promise((r) => setTimeout(r, 300));
    expect(commands).toEqual(['download_resources']);
    await expectWindows(false);
    expect(existsSync(join(dir, 'resources', 'taxDB'))).toBe(false);
  });

  test.skipIf(!existsSync(BUILDDB))("the run command's demo reference database is provisioned", async () => {
    const dir = mkdtempSync(join(work, 'demo-'));
    const setUp = spawnSync(resolve(REPO, 'scripts/demo-reference'), ['--owner-pid', String(process.pid)], {
      encoding: 'utf8',
      timeout: 60_000,
      env: { ...process.env, BRINEWELL_RESOURCE_DIR: dir, BRINEWELL_BUILD_DIR: BUILD },
    });
    expect(setUp.status, setUp.stdout + setUp.stderr).toBe(0);
    const { commands } = await openSplash(dir);
    await expect.poll(() => commands, { timeout: 30_000 }).toEqual(['download_resources', 'close_splashscreen']);
    await expect.poll(() => rowsOf(page), { timeout: 10_000 }).toEqual(NAMES.map(() => ({ status: 'Verifying: 100.00%', bar: 100 })));
    for (const name of NAMES) {
      const built = readFileSync(join(BUILD, 'demo-reference/db', name));
      expect(readFileSync(join(dir, 'resources', name)).equals(built), name).toBe(true);
    }
  });
});

test.runIf(!available)('native download_resources is not in this build yet', () => {
  console.warn(`skipping the native-core splash tests: ${INVOKE} has no download_resources`);
});
