// The local database, the sync client and the connector in Chromium against the backend stand-in.
import { readFile } from 'node:fs/promises';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { PASSWORD_RULE } from '../src/auth/signUpValidity';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG, hasSynced, local, openPage as openTestPage, signedInPage, until } from './syncPages';

const OTHER_ORG = '0b6c9d1a-7e2f-4a3b-8c5d-1e2f3a4b5c6d';

let standIn: StandIn;

const openPage = (context?: Browser | BrowserContext) => openTestPage(standIn, context);
const pgRows = async (sql: string, params: unknown[] = []) => (await standIn.pool.query(sql, params)).rows;

beforeAll(async () => {
  standIn = await startStandIn('sync');
});
afterAll(async () => {
  await standIn?.stop();
});

describe('one organisation', () => {
  let page: Page;

  test('sign-in connects and the first synchronisation brings the organisation', async () => {
    page = await openPage();
    expect(await page.evaluate(() => navigator.platform)).toMatch(/linux/i);
    const error = await page.evaluate(([p]) => window.harness.signIn('researcher@demo.brinewell.test', p), [standIn.seedPassword]);
    expect(error).toBeNull();
    const status = await hasSynced(page);
    expect(status.lastSyncedAt).not.toBeNull();
    expect(await local(page, 'SELECT name, org_short_id FROM organizations')).toEqual([{ name: 'Demo Organisation', org_short_id: 'DEMO' }]);
    expect(await local(page, 'SELECT count(*) AS n FROM sample_locations')).toEqual([{ n: 3 }]);
    expect(await local(page, 'SELECT count(*) AS n FROM user_profiles')).toEqual([{ n: 4 }]);
    const logs = await page.evaluate(() => window.harness.logs);
    expect(logs.some((l) => /^Assigned user .* to server http:\/\/127\.0\.0\.1:\d+ \(ping: \d+\.\d\dms\)$/.test(l))).toBe(true);
    const token = await page.evaluate(() => JSON.stringify(localStorage));
    const accessToken = /"access_token\\":\\"([^\\]+)/.exec(token)?.[1];
    expect(accessToken).toBeTruthy();
    expect(logs.join('\n')).not.toContain(accessToken!);
  });

  test('a local insert reaches PostgreSQL', async () => {
    const [row] = await page.evaluate((org) => window.harness.insertFileNode({ org_id: org, name: 'From the page' }), DEMO_ORG);
    expect(row.id).toMatch(/^[0-9a-f-]{36}$/);
    const rows = await until(
      () => pgRows('SELECT name, org_id, version::int AS version FROM file_nodes WHERE id = $1', [row.id]),
      (r) => r.length === 1,
    );
    expect(rows[0]).toEqual({ name: 'From the page', org_id: DEMO_ORG, version: 1 });
    await until(
      () => page.evaluate(() => window.harness.pendingUploads()),
      (n) => n === 0,
    );
  });

  test('a row written in PostgreSQL reaches the local table and a live query sees it', async () => {
    await page.evaluate(() => window.harness.watch('nodes', "SELECT name FROM file_nodes WHERE name LIKE 'Server%' ORDER BY name"));
    await pgRows(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('srv-1', $1, 'Server row', 'folder', 0)`, [DEMO_ORG]);
    const seen = await until(
      () => page.evaluate(() => window.harness.watched('nodes')),
      (rows) => rows?.length === 1,
    );
    expect(seen).toEqual([{ name: 'Server row' }]);
    await pgRows(`UPDATE file_nodes SET name = 'Server row, renamed' WHERE id = 'srv-1'`);
    await until(
      () => page.evaluate(() => window.harness.watched('nodes')),
      (rows) => JSON.stringify(rows) === '[{"name":"Server row, renamed"}]',
    );
  });

  test('a stream cut and restored loses nothing', async () => {
    await standIn.stopBackend();
    await until(
      () => page.evaluate(() => window.harness.status().connected),
      (c) => c === false,
    );
    // Written while the page is cut off: on the server, and locally.
    for (let i = 0; i < 5; i++) {
      await pgRows(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ($1, $2, 'Server offline', 'folder', 0)`, [`off-${i}`, DEMO_ORG]);
    }
    await page.evaluate((org) => window.harness.insertFileNode({ id: 'local-offline', org_id: org, name: 'Local offline' }), DEMO_ORG);
    await standIn.startBackend();
    await until(
      () => local(page, "SELECT count(*) AS n FROM file_nodes WHERE id LIKE 'off-%'"),
      (r) => r[0].n === 5,
      40_000,
    );
    await until(
      () => pgRows(`SELECT id FROM file_nodes WHERE id = 'local-offline'`),
      (r) => r.length === 1,
      40_000,
    );
    const [{ n }] = await pgRows('SELECT count(*)::int AS n FROM file_nodes WHERE org_id = $1', [DEMO_ORG]);
    await until(
      () => local(page, 'SELECT count(*) AS n FROM file_nodes'),
      (r) => r[0].n === n,
    );
  });

  test('the local data survive a page reload', async () => {
    await page.reload();
    await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready');
    // Before any connection: read straight from the stored database.
    expect(await local(page, "SELECT name FROM file_nodes WHERE id = 'srv-1'")).toEqual([{ name: 'Server row, renamed' }]);
    await until(
      () => page.evaluate(() => window.harness.status().hasSynced),
      (synced) => synced,
    );
    await page.evaluate(() => window.harness.connect());
    await hasSynced(page);
  });

  test('sign-out erases the local data', async () => {
    await page.evaluate(() => window.harness.signOut());
    for (const table of ['organizations', 'file_nodes', 'sample_locations', 'ps_crud']) {
      expect(await local(page, `SELECT count(*) AS n FROM ${table}`)).toEqual([{ n: 0 }]);
    }
    expect(await local(page, "SELECT key FROM ps_kv WHERE key <> 'layout'")).toEqual([]);
    expect(await page.evaluate(() => window.harness.status())).toMatchObject({ connected: false, hasSynced: false });
    await page.close();
  });
});

describe('changes a role may not make', () => {
  test("a researcher's delete is taken back from PostgreSQL and said; a viewer's edit is refused, kept and then discarded; neither is reported done", async () => {
    await pgRows(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('kept', $1, 'Kept', 'folder', 0)`, [DEMO_ORG]);
    const researcher = await signedInPage(standIn, 'researcher@demo.brinewell.test');
    const viewer = await signedInPage(standIn, 'viewer@demo.brinewell.test');
    for (const page of [researcher, viewer])
      await until(
        () => local(page, "SELECT id FROM file_nodes WHERE id = 'kept'"),
        (r) => r.length === 1,
      );

    await researcher.evaluate(() => window.harness.exec("DELETE FROM file_nodes WHERE id = 'kept'"));
    await viewer.evaluate(() => window.harness.exec("UPDATE file_nodes SET name = 'Viewer edit' WHERE id = 'kept'"));

    // The researcher may delete nothing: the backend carries the delete out on no row, and the
    // client puts the server's row back and says so.
    const taken = await until(
      () => researcher.evaluate(() => window.harness.notices()),
      (n) => n.length === 1,
    );
    expect(taken[0]).toMatchObject({ kind: 'taken_back', changes: [{ table: 'file_nodes', op: 'DELETE', count: 1 }] });
    await until(
      () => local(researcher, "SELECT name FROM file_nodes WHERE id = 'kept'"),
      (r) => r.length === 1 && r[0].name === 'Kept',
    );
    expect(await researcher.evaluate(() => window.harness.pendingUploads())).toBe(0);

    // A viewer may write nothing: the backend refuses the edit unread, the edit stays as the viewer
    // made it until it is discarded, and discarding takes the server's row back.
    const refused = await until(
      () => viewer.evaluate(() => window.harness.notices()),
      (n) => n.length === 1,
    );
    expect(refused[0]).toMatchObject({ kind: 'refused' });
    expect(await local(viewer, "SELECT name FROM file_nodes WHERE id = 'kept'")).toEqual([{ name: 'Viewer edit' }]);
    await viewer.evaluate((id) => window.harness.discard(id), refused[0].id);
    await until(
      () => local(viewer, "SELECT name FROM file_nodes WHERE id = 'kept'"),
      (r) => r.length === 1 && r[0].name === 'Kept',
    );
    expect(await viewer.evaluate(() => window.harness.pendingUploads())).toBe(0);

    for (const page of [researcher, viewer]) expect(await page.evaluate(() => window.harness.logs)).not.toContain('Data upload successful.');
    expect(await pgRows(`SELECT name FROM file_nodes WHERE id = 'kept'`)).toEqual([{ name: 'Kept' }]);
    await Promise.all([researcher.context().close(), viewer.context().close()]);
  });

  test("a lead's delete of 2,000 rows reaches PostgreSQL", async () => {
    const lead = await signedInPage(standIn, 'lead@demo.brinewell.test');
    await lead.evaluate((org) => window.harness.insertMany(2000, org, 'bulk'), DEMO_ORG);
    await until(
      () => pgRows(`SELECT count(*)::int AS n FROM file_nodes WHERE id LIKE 'bulk-%'`),
      (r) => r[0].n === 2000,
      60_000,
    );
    await lead.evaluate(() => window.harness.exec("DELETE FROM file_nodes WHERE id LIKE 'bulk-%'"));
    await until(
      () => pgRows(`SELECT count(*)::int AS n FROM file_nodes WHERE id LIKE 'bulk-%'`),
      (r) => r[0].n === 0,
      60_000,
    );
    expect(await lead.evaluate(() => window.harness.notices())).toEqual([]);
    await lead.context().close();
  });
});

describe('another organisation', () => {
  test("signs up with a confirmation mail, never receives the first organisation's rows and cannot upload into it", async () => {
    const context = await standIn.browser.newContext();
    const page = await openPage(context);
    const email = 'field.lead@other.brinewell.test';
    expect(await page.evaluate((e) => window.harness.signUp(e, 'abcdefgh'), email)).toBe(PASSWORD_RULE);
    expect(await page.evaluate((e) => window.harness.signUp(e, 'Another-pass-1'), email)).toBeNull();
    expect(await page.evaluate((e) => window.harness.signIn(e, 'Another-pass-1'), email)).toBe('Email not confirmed');

    const mails = (await readFile(standIn.mailbox, 'utf8'))
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    const mail = mails.find((m) => m.to === email && m.kind === 'signup');
    const confirmed = await fetch(mail.link, { redirect: 'manual' });
    expect(confirmed.status).toBe(303);
    const [{ id: userId }] = await pgRows('SELECT id FROM auth.users WHERE email = $1', [email]);
    await pgRows(`INSERT INTO organizations (id, name, org_short_id) VALUES ($1, 'Other Organisation', 'OTHR')`, [OTHER_ORG]);
    await pgRows(`INSERT INTO user_profiles (id, org_id, user_role) VALUES ($1, $2, 'lead')`, [userId, OTHER_ORG]);

    expect(await page.evaluate((e) => window.harness.signIn(e, 'Another-pass-1'), email)).toBeNull();
    await hasSynced(page);
    expect(await local(page, 'SELECT id FROM organizations')).toEqual([{ id: OTHER_ORG }]);
    expect(await local(page, 'SELECT count(*) AS n FROM sample_locations')).toEqual([{ n: 3 }]);

    // A new row of the first organisation is never sent here; one of its own is.
    await pgRows(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('demo-only', $1, 'Demo only', 'folder', 0)`, [DEMO_ORG]);
    await pgRows(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('other-own', $1, 'Own', 'folder', 0)`, [OTHER_ORG]);
    await until(
      () => local(page, "SELECT id FROM file_nodes WHERE id = 'other-own'"),
      (r) => r.length === 1,
    );
    expect(await local(page, `SELECT count(*) AS n FROM file_nodes WHERE org_id <> '${OTHER_ORG}'`)).toEqual([{ n: 0 }]);

    // An upload into the first organisation is refused for good: the row stays here with the
    // backend's message until discarded, the next change waits behind it, then goes on.
    await page.evaluate((org) => window.harness.insertFileNode({ id: 'intruder', org_id: org, name: 'Intruder' }), DEMO_ORG);
    await page.evaluate((org) => window.harness.insertFileNode({ id: 'other-next', org_id: org, name: 'Next' }), OTHER_ORG);
    const notices = await until(
      () => page.evaluate(() => window.harness.notices()),
      (n) => n.length === 1,
    );
    expect(notices[0]).toMatchObject({ kind: 'refused', changes: [{ table: 'file_nodes', op: 'PUT', count: 1 }] });
    expect(notices[0].message).toContain('row-level security');
    // the status takes the refusal once the upload's attempt has ended, which can be after the notice
    const status = await until(
      () => page.evaluate(() => window.harness.status()),
      (s) => s.error !== undefined,
    );
    expect(status.error).toContain('row-level security');
    expect(await local(page, "SELECT id FROM file_nodes WHERE id = 'intruder'")).toEqual([{ id: 'intruder' }]);
    await page.evaluate((id) => window.harness.discard(id), notices[0].id);
    await until(
      () => pgRows(`SELECT id FROM file_nodes WHERE id = 'other-next'`),
      (r) => r.length === 1,
    );
    expect(await pgRows(`SELECT id FROM file_nodes WHERE id = 'intruder'`)).toEqual([]);
    expect(await local(page, "SELECT id FROM file_nodes WHERE id = 'intruder'")).toEqual([]);
    expect(await page.evaluate(() => window.harness.logs)).not.toContainEqual(expect.stringMatching(/^Retrying after/));
    await until(
      () => page.evaluate(() => window.harness.pendingUploads()),
      (n) => n === 0,
    );
    await context.close();
  });
});
