// Starts what the browser tests need, on 127.0.0.1 only: a PostgreSQL cluster under build/, the
// backend stand-in (restartable on the same ports), the test page built against it and served
// by a small static server, and Debian's Chromium.
import { execFile, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import pg from 'pg';
import type { Browser } from 'playwright-core';
import { build } from 'vite';
import { freePort } from '../../tests/support/node/freePort.mjs';
import { startCluster, startServerProcess } from '../../tests/support/node/standIn.mjs';
import { launchBrowser } from './browser';

const run = promisify(execFile);
export const repo = resolve(__dirname, '../..');

export interface StandIn {
  dir: string;
  apiUrl: string;
  syncUrls: string[];
  pageUrl: string;
  seedPassword: string;
  pool: pg.Pool;
  browser: Browser;
  mailbox: string;
  stopBackend(): Promise<void>;
  startBackend(): Promise<void>;
  stop(): Promise<void>;
}

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.wasm': 'application/wasm',
  '.css': 'text/css',
  '.json': 'application/json',
};

/** Builds one of the browser tests' own pages (a folder with its index.html) into `out`. */
export async function buildTestPage(
  root: string,
  out: string,
  { base = '/', logLevel = 'error', minify }: { base?: string; logLevel?: 'error' | 'warn'; minify?: boolean } = {},
): Promise<void> {
  await build({
    configFile: false,
    logLevel,
    root,
    base,
    esbuild: { jsx: 'automatic' },
    worker: { format: 'es' },
    build: { outDir: out, emptyOutDir: true, target: 'es2022', ...(minify === undefined ? {} : { minify }) },
  });
}

/** The browser tests' page of the page's own parts (web/e2e/views), built into a temporary folder and served. */
export async function servePartsPage(): Promise<{ url: string; close(): void }> {
  const out = mkdtempSync(join(tmpdir(), 'parts-page-'));
  await buildTestPage(join(repo, 'web/e2e/views'), out);
  const served = await serveStatic(out);
  return { url: `${served.url}/`, close: () => void served.server.close() };
}

export function serveStatic(root: string): Promise<{ server: Server; url: string }> {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    const file = resolve(root, '.' + (path === '/' ? '/index.html' : path));
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    readFile(file).then(
      (body) => res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body),
      () => res.writeHead(404).end(),
    );
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ server, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}` })));
}

/**
 * `testPage`: build and serve the test page of the sync tests (pageUrl is empty without it).
 * `heartbeatMs`: the sync service's heartbeat interval, for tests of silent links.
 * `accessTokenSeconds`: the lifetime of the access tokens the backend issues.
 */
export async function startStandIn(
  name: string,
  { testPage = true, heartbeatMs, accessTokenSeconds }: { testPage?: boolean; heartbeatMs?: number; accessTokenSeconds?: number } = {},
): Promise<StandIn> {
  const dir = join(repo, 'build', 'e2e', `${name}-${process.pid}`);
  const cluster = await startCluster(dir);
  const { pgEnv } = cluster;
  const pool = new pg.Pool({ ...cluster.connection, max: 4 });
  // pool.end() returns once it has asked its connections to close, not once they have: on a busy
  // machine the cluster's shutdown can still reach one ("terminating connection due to
  // administrator command"), which would end the test run as an uncaught error. That one is
  // expected; any other connection error stays as loud as before.
  let stopping = false;
  pool.on('connect', (client) =>
    client.on('error', (e) => {
      if (!stopping) throw e;
    }),
  );
  // an idle client's error is handed on to the pool as well
  pool.on('error', (e) => {
    if (!stopping) throw e;
  });

  const seedPassword = randomBytes(9).toString('base64url');
  const [apiPort, syncA, syncB] = [await freePort(), await freePort(), await freePort()];
  const mailbox = join(dir, 'mailbox.jsonl');
  const env = {
    ...process.env,
    ...pgEnv,
    BACKEND_JWT_SECRET: randomBytes(48).toString('base64'),
    BACKEND_SEED_PASSWORD: seedPassword,
    BACKEND_PORT: String(apiPort),
    BACKEND_SYNC_PORTS: `${syncA},${syncB}`,
    BACKEND_MAILBOX_FILE: mailbox,
    ...(heartbeatMs ? { BACKEND_SYNC_HEARTBEAT_SECONDS: String(heartbeatMs / 1000) } : {}),
    ...(accessTokenSeconds ? { BACKEND_ACCESS_TOKEN_SECONDS: String(accessTokenSeconds) } : {}),
  };
  const tsx = join(repo, 'backend/node_modules/.bin/tsx');
  await run(tsx, ['src/seed.ts'], { cwd: join(repo, 'backend'), env });

  let child: ChildProcess | null = null;
  const startBackend = async () => {
    child = await startServerProcess('backend', tsx, ['src/main.ts'], { cwd: join(repo, 'backend'), env });
  };
  const stopBackend = async () => {
    const running = child;
    child = null;
    if (!running || running.exitCode !== null) return;
    await new Promise<void>((ok) => {
      running.once('exit', () => ok());
      running.kill('SIGTERM');
    });
  };
  await startBackend();

  const apiUrl = `http://127.0.0.1:${apiPort}`;
  let served: { server: Server; url: string } | null = null;
  if (testPage) {
    const out = join(dir, 'page');
    process.env.VITE_BACKEND_URL = apiUrl;
    await buildTestPage(join(repo, 'web/e2e/page'), out, { base: './', logLevel: 'warn', minify: false });
    served = await serveStatic(out);
  }
  const browser = await launchBrowser();

  return {
    dir,
    apiUrl,
    syncUrls: [`http://127.0.0.1:${syncA}`, `http://127.0.0.1:${syncB}`],
    pageUrl: served?.url ?? '',
    seedPassword,
    pool,
    browser,
    mailbox,
    startBackend,
    stopBackend,
    async stop() {
      await browser.close().catch(() => undefined);
      if (served) await new Promise<void>((ok) => served!.server.close(() => ok()));
      await stopBackend();
      stopping = true;
      await pool.end();
      await cluster.stop();
      await rm(dir, { recursive: true, force: true });
    },
  };
}
