// The built main page in Chromium, served with the real native core by the loopback transport,
// against the backend stand-in. The page was built against the default backend address; its
// requests there are carried to this run's stand-in, so every run keeps ports of its own.
import { spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { consoleOf } from './browser';
import type { ChatService } from './chat-service';
import { startReleaseServer, type ReleaseServer } from './release-server';
import { startStandIn, type StandIn } from './standIn';

export const REPO = resolve(__dirname, '../..');
export const BUILD = process.env.BRINEWELL_BUILD_DIR ?? resolve(REPO, 'build/default');
export const LOOPBACK = process.env.BRINEWELL_LOOPBACK ?? resolve(BUILD, 'tools/loopback/loopback');
// Where the built page looks for the backend (read before the stand-in sets its own for its build).
export const BUILT_BACKEND_URL = process.env.VITE_BACKEND_URL || 'http://127.0.0.1:54321';
/** Where the browser tests leave their screenshots. */
export const SHOTS = join(BUILD, 'e2e');

export interface MainApp {
  page: Page;
  context: BrowserContext;
  lines: ReturnType<typeof consoleOf>;
  /** The dialogs the host was asked to show, as the scripted stand-in logged them. */
  dialogs(): Record<string, unknown>[];
  installedTo: string;
  close(): Promise<void>;
}

export interface MainAppOptions {
  releases: ReleaseServer;
  /** A local chat service for the chat button; without it the build's own setting stands. */
  chat?: ChatService;
  /** The answers of the host's dialogs, in order (true: the yes button). */
  dialogAnswers?: unknown[];
  /** A folder whose files the app finds in its resources folder (a reference database). */
  resources?: string;
  /** How long the transport runs at most (a benchmark of a large import runs longer). */
  lifetimeSeconds?: number;
  /** Where the page opens, instead of a new context of the stand-in's browser. */
  context?: BrowserContext;
}

export async function openMainApp(
  standIn: StandIn,
  { releases, chat, dialogAnswers = [], resources, lifetimeSeconds = 300, context: given }: MainAppOptions,
): Promise<MainApp> {
  const work = mkdtempSync(join(standIn.dir, 'app-'));
  if (resources) cpSync(resources, join(work, 'resources'), { recursive: true });
  const dialogFile = join(work, 'dialogs.json');
  writeFileSync(dialogFile, JSON.stringify(dialogAnswers));
  const installedTo = join(work, 'installed-program');
  const child = spawn(
    LOOPBACK,
    [
      '--resource-dir',
      work,
      '--lifetime',
      String(lifetimeSeconds),
      '--updater-endpoint',
      releases.endpoint,
      '--updater-pubkey',
      releases.publicKey,
      '--install-to',
      installedTo,
      ...(chat ? ['--chat-base-url', chat.baseUrl, '--chat-ca-file', chat.caFile] : []),
    ],
    { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, BRINEWELL_TEST_DIALOGS: dialogFile } },
  );
  const first = await new Promise<string>((ok, fail) => {
    const limit = setTimeout(() => fail(new Error('the loopback transport did not start')), 20_000);
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(limit);
      ok(line);
    });
    child.once('exit', (code) => fail(new Error(`the loopback transport ended with ${code}`)));
  });
  const { port, windows } = JSON.parse(first) as { port: number; windows: { label: string; token: string }[] };
  // The main page opens only with the main window's own token.
  const token = windows.find((w) => w.label === 'main')?.token ?? '';

  const context = given ?? (await standIn.browser.newContext({ viewport: { width: 1280, height: 800 } }));
  await context.route(`${BUILT_BACKEND_URL}/**`, (route) => route.continue({ url: standIn.apiUrl + route.request().url().slice(BUILT_BACKEND_URL.length) }));
  const page = await context.newPage();
  const lines = consoleOf(page);
  await page.goto(`http://127.0.0.1:${port}/index.html?token=${token}`);
  return {
    page,
    context,
    lines,
    installedTo,
    dialogs: () =>
      existsSync(`${dialogFile}.log`)
        ? readFileSync(`${dialogFile}.log`, 'utf8')
            .trim()
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line) as Record<string, unknown>)
        : [],
    async close() {
      await context.close().catch(() => undefined);
      await new Promise<void>((done) => {
        if (child.exitCode !== null) return done();
        const limit = setTimeout(() => child.kill('SIGKILL'), 5_000);
        child.once('exit', () => {
          clearTimeout(limit);
          done();
        });
        child.stdin!.end();
      });
    },
  };
}

interface Mail {
  to: string;
  kind: 'signup' | 'recovery';
  link: string;
}

/** The mails the stand-in sent to `to`, oldest first. */
export function mailsTo(standIn: StandIn, to: string): Mail[] {
  if (!existsSync(standIn.mailbox)) return [];
  return readFileSync(standIn.mailbox, 'utf8')
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line) as Mail)
    .filter((mail) => mail.to === to);
}

/** Signs a seeded user of the stand-in in (admin, lead, researcher, viewer) and waits for the main layout. */
export async function signInAs(page: Page, standIn: StandIn, role: string): Promise<void> {
  await page.getByRole('heading', { name: 'Login' }).waitFor({ timeout: 30_000 });
  await page.getByLabel('email').fill(`${role}@demo.brinewell.test`);
  await page.getByLabel('password').fill(standIn.seedPassword);
  await page.getByRole('button', { name: 'Login', exact: true }).click();
  await page.getByRole('complementary', { name: 'Sample organisation' }).waitFor({ timeout: 30_000 });
}

/**
 * Waits until the first synchronisation has brought the signed-in user's organisation, as the
 * account panel shows it; until then the page refuses new sampling events ("No organization info
 * found."). Leaves the panel closed.
 */
export async function untilOrganisationKnown(page: Page, name = 'Demo Organisation'): Promise<void> {
  await page.getByRole('button', { name: 'Account' }).click();
  const panel = page.getByRole('dialog', { name: 'Account' });
  await panel.getByText(name, { exact: true }).waitFor({ timeout: 60_000 });
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'hidden' });
}

/** The end of a test with an app: a screenshot and the page's errors when it failed, then closing. */
export async function closeAfterTest(app: MainApp | null, failed: boolean, screenshot: string): Promise<void> {
  if (failed && app) {
    await app.page.screenshot({ path: screenshot }).catch(() => undefined);
    console.log(app.lines.filter((l) => /error|warn/i.test(l)).join('\n'));
  }
  await app?.close();
}

/** Picks a colour theme from the header's menu and waits for its colour transitions and the menu's exit. */
export async function chooseTheme(page: Page, choice: 'Light' | 'Dark'): Promise<void> {
  await page.getByRole('button', { name: 'Toggle theme' }).click();
  await page.getByRole('menuitem', { name: choice }).click();
  await page.mouse.move(0, 0);
  await page.waitForTimeout(600);
}

export interface MainAppSuite {
  readonly standIn: StandIn;
  readonly releases: ReleaseServer;
  /** The app of the test under way, if it opened one. */
  readonly app: MainApp | null;
  /** Opens the app for this test and signs a seeded user in (admin, lead, researcher, viewer). */
  signedIn(role: string, options?: Omit<MainAppOptions, 'releases'>): Promise<Page>;
}

/**
 * The set-up of a file of main-page tests: one stand-in named `name` and one release server for the
 * file, one app a test, closed after it with a screenshot and the page's errors when it failed.
 * `setUp` seeds the stand-in once, before the first test; nothing starts when `available` is false.
 */
export function mainAppSuite(name: string, { available, setUp }: { available: boolean; setUp?: (standIn: StandIn) => Promise<void> }): MainAppSuite {
  let standIn: StandIn;
  let releases: ReleaseServer;
  let app: MainApp | null = null;
  beforeAll(async () => {
    if (!available) return;
    mkdirSync(SHOTS, { recursive: true });
    standIn = await startStandIn(name, { testPage: false });
    releases = await startReleaseServer();
    await setUp?.(standIn);
  });
  afterEach(async (context) => {
    await closeAfterTest(app, context.task.result?.state === 'fail', join(SHOTS, `${name}-failed.png`));
    app = null;
  });
  afterAll(async () => {
    await releases?.close();
    await standIn?.stop();
  });
  return {
    get standIn() {
      return standIn;
    },
    get releases() {
      return releases;
    },
    get app() {
      return app;
    },
    signedIn: async (role, options = {}) => {
      app = await openMainApp(standIn, { ...options, releases });
      await signInAs(app.page, standIn, role);
      return app.page;
    },
  };
}
