// What the sync browser tests share: waiting for a condition, and test pages signed in or not.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import type { StandIn } from './standIn';

export const DEMO_ORG = '6f1d3c1e-5b7a-4c55-9a49-2d1f0c6b7a01';

export async function until<T>(check: () => Promise<T>, ok: (value: T) => boolean, timeoutMs = 30_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let value = await check();
  while (!ok(value)) {
    if (Date.now() > deadline) throw new Error(`Timed out; last value ${JSON.stringify(value)?.slice(0, 2000)}`);
    await new Promise((r) => setTimeout(r, 200));
    value = await check();
  }
  return value;
}

export async function openPage(standIn: StandIn, context: Browser | BrowserContext = standIn.browser): Promise<Page> {
  const page = await context.newPage();
  await page.goto(standIn.pageUrl);
  await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
  return page;
}

export const local = (page: Page, sql: string, params: unknown[] = []) =>
  page.evaluate(([s, p]) => window.harness.query(s as string, p as never[]), [sql, params] as const);

export const hasSynced = (page: Page, timeoutMs?: number) =>
  until(
    () => page.evaluate(() => window.harness.status()),
    (s) => s.connected && s.hasSynced,
    timeoutMs,
  );

/** A page of its own browser context, signed in and synchronised. */
export async function signedInPage(standIn: StandIn, email: string, password = standIn.seedPassword): Promise<Page> {
  const page = await openPage(standIn, await standIn.browser.newContext());
  const error = await page.evaluate(([e, p]) => window.harness.signIn(e, p), [email, password]);
  if (error) throw new Error(`${email}: ${error}`);
  await hasSynced(page, 120_000);
  return page;
}

/** A test page of its own context with a view of the page's parts (`?notices`, `?account`), signed in and synchronised. */
export async function signedInView(standIn: StandIn, view: string, email: string): Promise<Page> {
  const context = await standIn.browser.newContext({ viewport: { width: 900, height: 640 } });
  const page = await context.newPage();
  await page.goto(`${standIn.pageUrl}/?${view}`);
  await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
  const error = await page.evaluate(([e, p]) => window.harness.signIn(e, p), [email, standIn.seedPassword]);
  if (error) throw new Error(`${email}: ${error}`);
  await hasSynced(page);
  return page;
}

/** Screenshots of the page in the light and the dark theme, as `${path}-light.png` and `${path}-dark.png`. */
export async function shotsInThemes(page: Page, path: string): Promise<void> {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => {
      document.documentElement.classList.remove('light', 'dark');
      document.documentElement.classList.add(t);
    }, theme);
    await page.waitForTimeout(200);
    await page.screenshot({ path: `${path}-${theme}.png` });
  }
}
