// Sign-out and reset with changes waiting: online they are uploaded first, with their progress
// shown; offline the page says how many cannot go and asks before it erases them.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { SHOTS } from './main-app';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG, local, shotsInThemes, signedInView, until } from './syncPages';

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn('sign-out');
});
afterAll(async () => {
  await standIn?.stop();
});

async function accountPage(email: string): Promise<Page> {
  const page = await signedInView(standIn, 'account', email);
  await page.getByTestId('account-state').getByText('signed in').waitFor();
  return page;
}

const addNode = (page: Page, id: string) =>
  page.evaluate(
    ([id, org]) =>
      window.harness.exec(
        `INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable) VALUES (?, ?, ?, 'folder', '2024-01-01', '2024-01-01', 1, 0)`,
        [id, org, id],
      ),
    [id, DEMO_ORG],
  );
const onServer = async (ids: string[]) =>
  (await standIn.pool.query<{ id: string }>('SELECT id FROM file_nodes WHERE id = ANY($1::text[]) ORDER BY id', [ids])).rows.map((r) => r.id);
const openAccount = (page: Page) => page.evaluate(() => (window as unknown as { openAccount: () => void }).openAccount());

const shots = (page: Page, name: string) => shotsInThemes(page, join(SHOTS, name));

test('online, the waiting changes are uploaded with their progress shown before the sign-out erases anything', async () => {
  const page = await accountPage('researcher@demo.brinewell.test');
  const ids = ['wait-1', 'wait-2', 'wait-3'];
  await page.evaluate(() => window.harness.disconnect());
  for (const id of ids) await addNode(page, id);
  // a slow backend: each upload takes a while to be answered
  await page.context().route(`${standIn.apiUrl}/rest/v1/file_nodes*`, async (route) => {
    if (route.request().method() === 'POST') await new Promise((r) => setTimeout(r, 1500));
    await route.continue();
  });
  await page.evaluate(() => window.harness.connect());
  await openAccount(page);
  await page.getByRole('button', { name: 'Logout' }).click();
  const progress = page.getByRole('dialog').filter({ hasText: 'Uploading changes before signing out' });
  await progress.waitFor();
  expect(await progress.textContent()).toMatch(/[1-3] changes? still to upload/);
  await shots(page, 'sign-out-uploading');
  await page.getByTestId('account-state').getByText('signed out').waitFor({ timeout: 60_000 });
  expect(await onServer(ids)).toEqual(ids);
  expect(await local(page, 'SELECT id FROM file_nodes')).toEqual([]);
  expect(await page.evaluate(() => window.harness.pendingUploads())).toBe(0);
  await page.context().close();
}, 180_000);

test('offline, sign-out and reset say how many changes cannot go and ask; kept, they upload once the backend answers', async () => {
  const page = await accountPage('lead@demo.brinewell.test');
  const step = (text: string) => process.env.DEBUG_SIGN_OUT && console.log(new Date().toISOString(), text);
  await page.context().setOffline(true);
  step('offline');
  await addNode(page, 'offline-1');
  await addNode(page, 'offline-2');
  await openAccount(page);
  step('added');
  await page.getByRole('button', { name: 'Logout' }).click();
  step('logout clicked');
  const ask = page.getByRole('dialog').filter({ hasText: '2 changes not uploaded' });
  await ask.waitFor({ timeout: 30_000 });
  expect(await ask.textContent()).toContain('The backend cannot be reached. Signing out erases them from this computer.');
  step('asked');
  await shots(page, 'sign-out-ask');
  await ask.getByRole('button', { name: 'Keep them' }).click();
  await ask.waitFor({ state: 'detached' });
  // the reset asks the same
  await page.getByRole('button', { name: 'Reset Application' }).click();
  const askReset = page.getByRole('dialog').filter({ hasText: '2 changes not uploaded' });
  await askReset.waitFor({ timeout: 30_000 });
  expect(await askReset.textContent()).toContain('The reset erases them from this computer.');
  await askReset.getByRole('button', { name: 'Keep them' }).click();
  await askReset.waitFor({ state: 'detached' });
  expect(await page.getByTestId('account-state').textContent()).toBe('signed in');
  expect(await page.evaluate(() => window.harness.pendingUploads())).toBe(2);

  await page.context().setOffline(false);
  await until(
    () => onServer(['offline-1', 'offline-2']),
    (ids) => ids.length === 2,
    60_000,
  );

  // offline again, a change discarded at the user's word goes nowhere
  await page.context().setOffline(true);
  await addNode(page, 'offline-3');
  await page.getByRole('button', { name: 'Logout' }).click();
  const discard = page.getByRole('dialog').filter({ hasText: '1 change not uploaded' });
  await discard.waitFor({ timeout: 30_000 });
  await discard.getByRole('button', { name: 'Discard and sign out' }).click();
  await page.getByTestId('account-state').getByText('signed out').waitFor({ timeout: 60_000 });
  expect(await local(page, 'SELECT id FROM file_nodes')).toEqual([]);
  expect(await onServer(['offline-3'])).toEqual([]);
  await page.context().close();
}, 180_000);

test('a sign-out in the middle of a large upload leaves PostgreSQL with all of its transaction or none', async () => {
  const page = await accountPage('researcher@demo.brinewell.test');
  const count = 30_000;
  await page.evaluate(() => window.harness.disconnect());
  await page.evaluate(([n, org]) => window.harness.insertMany(n as number, org as string, 'large'), [count, DEMO_ORG] as const);
  // a slow link: each batch takes a while, so the sign-out comes between them
  let batches = 0;
  await page.context().route(`${standIn.apiUrl}/rest/v1/file_nodes*`, async (route) => {
    if (route.request().method() === 'POST') {
      batches++;
      await new Promise((r) => setTimeout(r, 3000));
    }
    await route.continue().catch(() => undefined);
  });
  await page.evaluate(() => window.harness.connect());
  const stored = async () => Number((await standIn.pool.query(`SELECT count(*) AS n FROM file_nodes WHERE id LIKE 'large-%'`)).rows[0].n);
  await until(
    async () => batches,
    (n) => n >= 2,
    60_000,
  );
  await openAccount(page);
  await page.getByRole('button', { name: 'Logout' }).click();
  await page.getByRole('button', { name: 'Stop waiting' }).click();
  await page
    .getByRole('dialog')
    .filter({ hasText: `${count} changes not uploaded` })
    .getByRole('button', { name: 'Discard and sign out' })
    .click();
  await page.getByTestId('account-state').getByText('signed out').waitFor({ timeout: 60_000 });
  // what the backend held of the upload goes when it hears no more of it; nothing of it was ever seen
  const seen: number[] = [];
  const deadline = Date.now() + 25_000;
  while (Date.now() < deadline) {
    seen.push(await stored());
    await new Promise((r) => setTimeout(r, 500));
  }
  expect(seen.filter((n) => n !== 0 && n !== count)).toEqual([]);
  expect(seen.at(-1)).toBe(0);
  await page.context().close();
}, 180_000);
