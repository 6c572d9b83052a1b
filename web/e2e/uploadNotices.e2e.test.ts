// The upload notices in the application's styles, light and dark: an upload the backend refused
// (to send again or discard) and a change it did not carry out (taken back), with a long reason.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { SHOTS } from './main-app';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG, shotsInThemes, signedInView, until } from './syncPages';

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn('notices');
});
afterAll(async () => {
  await standIn?.stop();
});

const signedInWithNotices = (email: string): Promise<Page> => signedInView(standIn, 'notices', email);

test('a refused upload and a change taken back, in the light and the dark theme', async () => {
  await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('kept', $1, 'Kept', 'folder', 0)`, [DEMO_ORG]);
  const page = await signedInWithNotices('researcher@demo.brinewell.test');
  await until(
    () => page.evaluate(() => window.harness.query("SELECT id FROM file_nodes WHERE id = 'kept'")),
    (r) => r.length === 1,
  );
  // A researcher may not delete: the row comes back.
  await page.evaluate(() => window.harness.exec("DELETE FROM file_nodes WHERE id = 'kept'"));
  const takenBack = page.getByRole('alert').filter({ hasText: 'Changes not carried out' });
  await takenBack.waitFor({ timeout: 60_000 });
  // A value PostgreSQL refuses: the rows stay and wait for the researcher.
  await page.evaluate(
    (org) => window.harness.exec(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('no-name', ?, NULL, 'folder', 0)`, [org]),
    DEMO_ORG,
  );
  const refused = page.getByRole('alert').filter({ hasText: 'Upload refused' });
  await refused.waitFor({ timeout: 60_000 });
  await expect(refused.textContent()).resolves.toContain('null value in column "name" of relation "file_nodes" violates not-null constraint');
  await expect(refused.getByRole('button', { name: 'Send again' }).isVisible()).resolves.toBe(true);
  await expect(refused.getByRole('button', { name: 'Discard' }).isVisible()).resolves.toBe(true);
  await expect(takenBack.textContent()).resolves.toContain("The backend did not carry out these changes; the server's rows were taken back.");

  // A reason without spaces, as an address or a long name gives, wraps inside its notice.
  const longReason = `Request to /rest/v1/processed_kraken_uniq_report?columns=${'taxon_name,'.repeat(12)}e_score failed`;
  await page.evaluate(
    (message) =>
      window.harness.exec(
        `INSERT INTO ps_upload_notices (kind, tx_id, message, summary, noticed_at) VALUES ('taken_back', 0, ?, '[{"table":"processed_kraken_uniq_report","op":"PATCH","count":12}]', '2024-01-01')`,
        [message],
      ),
    longReason,
  );
  const long = page.getByRole('alert').filter({ hasText: 'e_score failed' });
  await long.waitFor();
  expect(await long.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);

  await shotsInThemes(page, join(SHOTS, 'upload-notices'));
  expect((await page.getByLabel('Upload notices').boundingBox())!.width).toBeGreaterThan(300);
  await page.context().close();
}, 180_000);

test('a session the backend ended says why, and the changes made since stay to be uploaded', async () => {
  const page = await signedInWithNotices('lead@demo.brinewell.test');
  // signed out elsewhere: the backend no longer knows the session, nor its refresh token
  await standIn.pool.query(`DELETE FROM auth.sessions WHERE user_id = (SELECT id FROM auth.users WHERE email = 'lead@demo.brinewell.test')`);
  await page.evaluate(
    (org) =>
      window.harness.exec(
        `INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable) VALUES ('after-sign-out', ?, 'After', 'folder', '2024-01-01', '2024-01-01', 1, 0)`,
        [org],
      ),
    DEMO_ORG,
  );
  const notice = page.getByRole('alert').filter({ hasText: 'Not synchronising' });
  await notice.waitFor({ timeout: 60_000 });
  expect(await notice.textContent()).toContain('Signed out: Invalid Refresh Token: Refresh Token Not Found');
  expect(await notice.textContent()).toContain('Changes made here are kept and upload once you sign in again.');
  expect(await page.evaluate(() => window.harness.pendingUploads())).toBe(1);
  await shotsInThemes(page, join(SHOTS, 'session-notice'));
  // signed in again, the change goes and the notice with it
  expect(await page.evaluate(([e, p]) => window.harness.signIn(e, p), ['lead@demo.brinewell.test', standIn.seedPassword])).toBeNull();
  await until(
    async () => (await standIn.pool.query("SELECT id FROM file_nodes WHERE id = 'after-sign-out'")).rows.length,
    (n) => n === 1,
    60_000,
  ).catch(async (error: Error) => {
    throw new Error(`${error.message}; logs:\n${(await page.evaluate(() => window.harness.logs.slice(-25))).join('\n')}`);
  });
  await notice.waitFor({ state: 'detached' });
  await page.context().close();
}, 180_000);
