// Two clients of one organisation and PostgreSQL must end with the same rows, whatever the order of
// their offline edits, and a client must survive dead and cut links.
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startLinkProxy, type LinkProxy } from './linkProxy';
import { differences } from './sameAsServer';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG, hasSynced, local, openPage, signedInPage, until } from './syncPages';

const HEARTBEAT_MS = 1000;
let standIn: StandIn;
let a: Page;
let b: Page;

const pg = async (sql: string, params: unknown[] = []) => (await standIn.pool.query(sql, params)).rows;
const exec = (page: Page, sql: string, params: unknown[] = []) => page.evaluate(([s, p]) => window.harness.exec(s as string, p as never[]), [sql, params] as const);
const transaction = (page: Page, statements: [string, unknown[]][]) => page.evaluate((list) => window.harness.transaction(list as never), statements);

const NODES = 'SELECT id, name, parent_id, type FROM file_nodes';
const insertNode = (id: string, name: string) =>
  [
    `INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable) VALUES (?, ?, ?, 'folder', '2024-01-01', '2024-01-01', 1, 0)`,
    [id, DEMO_ORG, name],
  ] as [string, unknown[]];

type NodeRow = { id: string };

/** Waits until every page holds exactly PostgreSQL's file nodes of the organisation and has nothing queued. */
async function converged(pages: Page[], timeoutMs = 90_000): Promise<void> {
  const snapshot = async () => {
    const server = (await pg(`${NODES} WHERE org_id = $1 ORDER BY id`, [DEMO_ORG])) as NodeRow[];
    const clients = await Promise.all(
      pages.map(async (page) => ({
        rows: (await local(page, `${NODES} ORDER BY id`)) as NodeRow[],
        pending: await page.evaluate(() => window.harness.pendingUploads()),
      })),
    );
    return { server, clients };
  };
  const same = ({ server, clients }: Awaited<ReturnType<typeof snapshot>>) => clients.every((c) => c.pending === 0 && differences(server, c.rows).length === 0);
  await until(snapshot, same, timeoutMs).catch(async () => {
    const { server, clients } = await snapshot();
    const report = clients.map((c, i) => `client ${i} (${c.pending} pending): ${differences(server, c.rows).join('; ') || 'same'}`);
    throw new Error(`Not converged after ${timeoutMs} ms. ${report.join(' | ')}`);
  });
}

beforeAll(async () => {
  standIn = await startStandIn('converge', { heartbeatMs: HEARTBEAT_MS });
  [a, b] = await Promise.all([signedInPage(standIn, 'researcher@demo.brinewell.test'), signedInPage(standIn, 'lead@demo.brinewell.test')]);
}, 240_000);
afterAll(async () => {
  await standIn?.stop();
});

describe('two clients', () => {
  test('an offline edit of a row deleted elsewhere: the row is gone everywhere', async () => {
    for (let round = 0; round < 3; round++) {
      const id = `edit-delete-${round}`;
      await transaction(a, [insertNode(id, 'Shared')]);
      await converged([a, b]);
      await a.evaluate(() => window.harness.disconnect());
      await exec(a, "UPDATE file_nodes SET name = 'Edited offline' WHERE id = ?", [id]);
      await exec(b, 'DELETE FROM file_nodes WHERE id = ?', [id]);
      await until(
        () => pg('SELECT id FROM file_nodes WHERE id = $1', [id]),
        (r) => r.length === 0,
      );
      await a.evaluate(() => window.harness.connect());
      await converged([a, b]);
    }
  }, 300_000);

  test('an edit within a large offline transaction, against an edit of the same row elsewhere', async () => {
    // the folder the other client moves the row into
    await transaction(b, [insertNode('moved-elsewhere', 'Elsewhere')]);
    for (let round = 0; round < 2; round++) {
      const id = `large-${round}`;
      await transaction(a, [insertNode(id, 'Before')]);
      await converged([a, b]);
      await a.evaluate(() => window.harness.disconnect());
      const bulk = Array.from({ length: 20_000 }, (_, i) => ({ id: `bulk-${round}-${i}`, name: `Bulk ${i}` }));
      await transaction(a, [
        [
          `INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable)
           SELECT r.value ->> 'id', ?, r.value ->> 'name', 'folder', '2024-01-01', '2024-01-01', 1, 0 FROM json_each(?) AS r`,
          [DEMO_ORG, JSON.stringify(bulk)],
        ],
        ["UPDATE file_nodes SET name = 'Renamed in the large transaction' WHERE id = ?", [id]],
      ]);
      await exec(b, "UPDATE file_nodes SET parent_id = 'moved-elsewhere', name = 'Renamed elsewhere' WHERE id = ?", [id]);
      await until(
        () => pg('SELECT parent_id FROM file_nodes WHERE id = $1', [id]),
        (r) => r[0]?.parent_id === 'moved-elsewhere',
      );
      await a.evaluate(() => window.harness.connect());
      await converged([a, b], 240_000);
      expect(await pg('SELECT name, parent_id FROM file_nodes WHERE id = $1', [id])).toEqual([
        { name: 'Renamed in the large transaction', parent_id: 'moved-elsewhere' },
      ]);
    }
  }, 600_000);

  test('two-row transactions of both clients at once', async () => {
    await transaction(a, [insertNode('pair-1', 'Start'), insertNode('pair-2', 'Start')]);
    await converged([a, b]);
    for (let round = 0; round < 4; round++) {
      const edit = (who: string): [string, unknown[]][] => [
        ['UPDATE file_nodes SET name = ? WHERE id = ?', [`${who} ${round}`, 'pair-1']],
        ['UPDATE file_nodes SET name = ? WHERE id = ?', [`${who} ${round}`, 'pair-2']],
      ];
      await Promise.all([transaction(a, edit('A')), transaction(b, edit('B'))]);
      await converged([a, b]);
    }
  }, 300_000);

  test('a transaction the backend refuses for good keeps its row, holds the queue, and once discarded the next reaches PostgreSQL', async () => {
    // The local store accepts a null name; PostgreSQL declares the column not null.
    await transaction(a, [[`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('refused-1', ?, NULL, 'folder', 0)`, [DEMO_ORG]]]);
    await transaction(a, [insertNode('after-refused', 'After')]);
    const refused = async () => (await a.evaluate(() => window.harness.notices())).filter((n) => n.kind === 'refused');
    const notices = await until(refused, (n) => n.length === 1, 60_000);
    expect(notices[0]).toMatchObject({ kind: 'refused', changes: [{ table: 'file_nodes', op: 'PUT', count: 1 }] });
    expect(notices[0].message).toMatch(/null value in column "name"/);
    expect((await a.evaluate(() => window.harness.status())).error).toBe(notices[0].message);
    expect(await a.evaluate(() => window.harness.query("SELECT id FROM file_nodes WHERE id = 'refused-1'"))).toHaveLength(1);
    expect(await pg(`SELECT id FROM file_nodes WHERE id = 'after-refused'`)).toEqual([]);
    await a.evaluate((id) => window.harness.discard(id), notices[0].id);
    await until(
      () => pg(`SELECT id FROM file_nodes WHERE id = 'after-refused'`),
      (r) => r.length === 1,
      60_000,
    );
    expect(await a.evaluate(() => window.harness.query("SELECT id FROM file_nodes WHERE id = 'refused-1'"))).toEqual([]);
    await converged([a, b]);
  }, 120_000);
});

describe('whose rows', () => {
  test('a user added to an organisation after signing in receives its existing rows', async () => {
    const context = await standIn.browser.newContext();
    const page = await openPage(standIn, context);
    const email = 'late.member@demo.brinewell.test';
    expect(await page.evaluate((e) => window.harness.signUp(e, 'Late-member-1'), email)).toBeNull();
    const mails = (await readFile(standIn.mailbox, 'utf8'))
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    await fetch(mails.find((m) => m.to === email && m.kind === 'signup').link, { redirect: 'manual' });
    expect(await page.evaluate((e) => window.harness.signIn(e, 'Late-member-1'), email)).toBeNull();
    await hasSynced(page);
    expect(await local(page, 'SELECT count(*) AS n FROM file_nodes')).toEqual([{ n: 0 }]);

    const [{ id: userId }] = await pg('SELECT id FROM auth.users WHERE email = $1', [email]);
    await pg(`INSERT INTO user_profiles (id, org_id, user_role) VALUES ($1, $2, 'researcher')`, [userId, DEMO_ORG]);
    expect(await page.evaluate(() => window.harness.refreshSession())).toBeNull();
    await converged([page]);
    expect((await local(page, 'SELECT count(*) AS n FROM file_nodes'))[0].n).toBeGreaterThan(20_000);
    await context.close();
  }, 120_000);
});

describe('dead and cut links', () => {
  let proxy: LinkProxy;

  beforeAll(async () => {
    // New sign-ins reach the first sync server only through the relay.
    proxy = await startLinkProxy(standIn.syncUrls[0]);
    await pg('DELETE FROM ps_servers');
    await pg('INSERT INTO ps_servers (server_url, position) VALUES ($1, 0)', [proxy.url]);
  });
  afterAll(async () => {
    await proxy?.close();
  });

  test('a stream that goes silent is replaced and a change made meanwhile arrives', async () => {
    const page = await signedInPage(standIn, 'viewer@demo.brinewell.test');
    proxy.freeze();
    await pg(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('while-silent', $1, 'While silent', 'folder', 0)`, [DEMO_ORG]);
    await until(
      () => local(page, "SELECT name FROM file_nodes WHERE id = 'while-silent'"),
      (r) => r.length === 1,
      30_000,
    );
    expect(await page.evaluate(() => window.harness.logs)).toContainEqual(expect.stringMatching(/silent for 3000 ms/));
    await converged([page]);
    await page.context().close();
  }, 120_000);

  test('links cut in the middle of a first synchronisation and of a stream of changes lose nothing', async () => {
    const context = await standIn.browser.newContext();
    const page = await openPage(standIn, context);
    const before = proxy.downBytes;
    const signIn = page.evaluate(([e, p]) => window.harness.signIn(e, p), ['admin@demo.brinewell.test', standIn.seedPassword]);
    await until(
      async () => proxy.downBytes - before,
      (n) => n > 200_000,
      60_000,
    );
    proxy.cut();
    expect(await signIn).toBeNull();
    await hasSynced(page, 120_000);
    await converged([page]);

    await pg(
      `INSERT INTO file_nodes (id, org_id, name, type, droppable)
       SELECT 'cut-' || i, $1, 'Cut ' || i, 'folder', 0 FROM generate_series(1, 30000) AS i`,
      [DEMO_ORG],
    );
    const streamed = proxy.downBytes;
    await until(
      async () => proxy.downBytes - streamed,
      (n) => n > 300_000,
      60_000,
    );
    proxy.cut();
    await converged([page], 120_000);
    await context.close();
  }, 300_000);
});
