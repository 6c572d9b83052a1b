// A lead deletes a folder while a researcher moves a sampling event into it, in both upload orders:
// the backend refuses whichever comes second, the page that sent it shows the refusal with the
// user's row kept, and once it is discarded no row anywhere is left without its parent.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG, hasSynced, local, until } from './syncPages';

let standIn: StandIn;
let lead: Page;
let researcher: Page;

async function pageWithNotices(email: string): Promise<Page> {
  const page = await (await standIn.browser.newContext()).newPage();
  await page.goto(`${standIn.pageUrl}/?notices`);
  await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
  expect(await page.evaluate(([e, p]) => window.harness.signIn(e, p), [email, standIn.seedPassword])).toBeNull();
  await hasSynced(page);
  return page;
}

beforeAll(async () => {
  standIn = await startStandIn('folder-move');
  [lead, researcher] = [await pageWithNotices('lead@demo.brinewell.test'), await pageWithNotices('researcher@demo.brinewell.test')];
});
afterAll(async () => {
  await standIn?.stop();
});

const NODES = 'SELECT id, parent_id FROM file_nodes ORDER BY id';
const exec = (page: Page, sql: string, params: unknown[] = []) => page.evaluate(([s, p]) => window.harness.exec(s as string, p as never[]), [sql, params] as const);
const server = async () =>
  (await standIn.pool.query<{ id: string; parent_id: string | null }>(`SELECT id, parent_id FROM file_nodes WHERE org_id = $1 ORDER BY id`, [DEMO_ORG])).rows;
const orphans = (rows: { id: string; parent_id: string | null }[]) => rows.filter((r) => r.parent_id !== null && !rows.some((p) => p.id === r.parent_id));

/** A folder holding one node, and a sampling event at the root, on every page. */
async function freshTree() {
  await standIn.pool.query('DELETE FROM file_nodes WHERE org_id = $1', [DEMO_ORG]);
  await standIn.pool.query(
    `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, droppable) VALUES
       ('folder', $1, NULL, 'Transect', 'folder', '2024-01-01', '2024-01-01', 1, 1),
       ('inside', $1, 'folder', 'Inside', 'container', '2024-01-02', '2024-01-02', 1, 0),
       ('event', $1, NULL, 'Event', 'sampleGroup', '2024-01-03', '2024-01-03', 1, 0)`,
    [DEMO_ORG],
  );
  const expected = await server();
  for (const page of [lead, researcher])
    await until(
      () => local(page, NODES),
      (rows) => JSON.stringify(rows) === JSON.stringify(expected),
    );
}

/** The lead's deletion as the tree makes it: the folder's nodes first, then the folder. */
async function deleteFolder() {
  await exec(lead, "DELETE FROM file_nodes WHERE id = 'inside'");
  await exec(lead, "DELETE FROM file_nodes WHERE id = 'folder'");
}
const moveEvent = () => exec(researcher, "UPDATE file_nodes SET parent_id = 'folder' WHERE id = 'event'");

async function refusal(page: Page, text: string) {
  const alert = page.getByRole('alert').filter({ hasText: 'Upload refused' });
  await alert.waitFor({ timeout: 60_000 });
  expect(await alert.textContent()).toContain(text);
  return alert;
}

async function discard(page: Page) {
  const [notice] = await page.evaluate(() => window.harness.notices());
  await page.evaluate((id) => window.harness.discard(id), notice.id);
}

async function noOrphansAnywhere() {
  const expected = await server();
  expect(orphans(expected)).toEqual([]);
  for (const page of [lead, researcher]) {
    await until(
      () => local(page, NODES),
      (rows) => JSON.stringify(rows) === JSON.stringify(expected),
    );
    expect(await page.evaluate(() => window.harness.pendingUploads())).toBe(0);
  }
  return expected;
}

test('the move reaches the backend first: the deletion of the folder it went into is refused', async () => {
  await freshTree();
  await lead.evaluate(() => window.harness.disconnect());
  await deleteFolder();
  await moveEvent();
  await until(server, (rows) => rows.some((r) => r.id === 'event' && r.parent_id === 'folder'));
  await lead.evaluate(() => window.harness.connect());
  await refusal(lead, 'The folder still holds nodes: move or delete them first');
  expect(await server()).toEqual([
    { id: 'event', parent_id: 'folder' },
    { id: 'folder', parent_id: null },
  ]);
  await discard(lead);
  expect(await noOrphansAnywhere()).toEqual([
    { id: 'event', parent_id: 'folder' },
    { id: 'folder', parent_id: null },
  ]);
}, 180_000);

test('the deletion reaches the backend first: the move into the folder that went is refused, the row kept', async () => {
  await freshTree();
  await researcher.evaluate(() => window.harness.disconnect());
  await moveEvent();
  await deleteFolder();
  await until(server, (rows) => rows.length === 1);
  await researcher.evaluate(() => window.harness.connect());
  await refusal(researcher, 'The parent folder of the node does not exist');
  // the researcher's row stays as the researcher made it, until they decide
  expect(await local(researcher, "SELECT parent_id FROM file_nodes WHERE id = 'event'")).toEqual([{ parent_id: 'folder' }]);
  expect(await server()).toEqual([{ id: 'event', parent_id: null }]);
  await discard(researcher);
  expect(await noOrphansAnywhere()).toEqual([{ id: 'event', parent_id: null }]);
}, 180_000);
