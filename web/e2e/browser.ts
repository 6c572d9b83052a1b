// Debian's Chromium, driven by playwright-core, with a fresh profile for every launch.
import { existsSync } from 'node:fs';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const CHROMIUM = process.env.BRINEWELL_CHROMIUM ?? '/usr/bin/chromium';

/** The switches every browser of the tests starts with. */
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
] as const;

const launchOptions = () => {
  if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM} (scripts/install-deps installs it)`);
  return {
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30_000,
    args: [...CHROMIUM_ARGS],
  };
};

export function launchBrowser(): Promise<Browser> {
  return chromium.launch(launchOptions());
}

/**
 * A browser whose one context keeps its storage in `profile` on disk, as an installed
 * application's does: a context of launchBrowser() keeps IndexedDB in memory, under a quota of
 * its own.
 */
export function launchPersistent(profile: string, options: { viewport: { width: number; height: number } }): Promise<BrowserContext> {
  return chromium.launchPersistentContext(profile, { ...launchOptions(), ...options });
}

// Every console line and page error of a page, as "type: text"; clear() forgets them (a new
// page in a browser is slow to start here, so the tests of a file share one).
export function consoleOf(page: Page): string[] & { clear(): void } {
  const lines = Object.assign([] as string[], { clear: () => lines.splice(0) && undefined });
  page.on('console', (message) => lines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => lines.push(`pageerror: ${error.message}`));
  return lines;
}

export interface RowState {
  status: string;
  bar: number;
}

// The four rows as the user sees them, in page order.
export function rowsOf(page: Page): Promise<RowState[]> {
  return page.$$eval('.file-progress', (rows) =>
    rows.map((row) => ({
      status: row.querySelector('.file-status')?.textContent ?? '',
      bar: (row.querySelector('progress') as HTMLProgressElement).value,
    })),
  );
}

export const WAITING: RowState[] = Array.from({ length: 4 }, () => ({ status: 'Waiting...', bar: 0 }));
