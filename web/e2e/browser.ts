// Debian's Chromium, driven by playwright-core, with a fresh profile for every launch.
import { existsSync } from 'node:fs';
import { chromium, type Browser, type Page } from 'playwright-core';

export const CHROMIUM = process.env.BRINEWELL_CHROMIUM ?? '/usr/bin/chromium';

export function launchBrowser(): Promise<Browser> {
  if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM} (scripts/install-deps installs it)`);
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 30_000,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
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
