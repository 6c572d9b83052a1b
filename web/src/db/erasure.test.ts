import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { memoryDatabase } from '../test/memoryDatabase';
import type { LocalDatabase } from './localDatabase';
import { eraseAll } from './erasure';
import { watchQuery } from './liveQuery';
import { quoteIdentifier } from './localSchemaSql';
import type { SqlExecutor } from './sqlExecutor';
import { AppSchema } from './schema';

const CLIENT_TABLES = ['ps_crud', 'ps_deferred', 'ps_refused', 'ps_upload_notices'];

let db: LocalDatabase;
beforeEach(async () => {
  db = await memoryDatabase();
});
afterEach(async () => {
  await db.close();
});

/** Every table holds rows: one made here (queued), some downloaded; the client's tables hold something too. */
async function fill(target: LocalDatabase): Promise<void> {
  for (const table of AppSchema.tables) {
    const name = quoteIdentifier(table.name);
    await target.execute(`INSERT INTO ${name} (id) VALUES ('local')`);
    await target.writeUnqueued((tx) =>
      tx.execute(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO ${name} (id) SELECT 'server-' || i FROM n`),
    );
  }
  await target.writeUnqueued(async (tx) => {
    await tx.execute("INSERT INTO ps_deferred (tbl, row_id, data) VALUES ('file_nodes', 'local', NULL)");
    await tx.execute("INSERT INTO ps_refused (tx_id, tbl, row_id, op, data, message, refused_at) VALUES (1, 'file_nodes', 'x', 'PUT', '{}', 'no', 'then')");
    await tx.execute("INSERT INTO ps_upload_notices (kind, tx_id, message, summary, noticed_at) VALUES ('refused', 1, 'no', '[]', 'then')");
    await tx.execute("INSERT OR REPLACE INTO ps_kv (key, value) VALUES ('position', '12'), ('last_tx', '3')");
  });
}

/** How many rows each table holds, the schema's and the client's, with the client's state. */
async function contents(target: LocalDatabase): Promise<Record<string, unknown>> {
  const counts: Record<string, unknown> = {};
  for (const name of [...AppSchema.tables.map((t) => t.name), ...CLIENT_TABLES]) {
    counts[name] = (await target.getAll<{ n: number }>(`SELECT count(*) AS n FROM ${quoteIdentifier(name)}`))[0].n;
  }
  counts.ps_kv = (await target.getAll<{ key: string }>('SELECT key FROM ps_kv ORDER BY key')).map((r) => r.key);
  return counts;
}

/** What the upload queue holds, as (table, operation, row). */
const queued = (target: LocalDatabase) => target.getAll('SELECT tbl, op, row_id FROM ps_crud ORDER BY id');

describe('erasure', () => {
  test('leaves every table empty and the layout alone; local writes afterwards are queued as before', async () => {
    await fill(db);
    await db.clearAll();
    const empty = Object.fromEntries([...AppSchema.tables.map((t) => t.name), ...CLIENT_TABLES].map((name) => [name, 0]));
    expect(await contents(db)).toEqual({ ...empty, ps_kv: ['layout'] });

    // the delete capture triggers are back: an insert and a delete of a local row are queued
    await db.execute("INSERT INTO file_nodes (id, name) VALUES ('after', 'new')");
    await db.execute("UPDATE file_nodes SET name = 'renamed' WHERE id = 'after'");
    await db.execute("DELETE FROM file_nodes WHERE id = 'after'");
    expect(await queued(db)).toEqual([
      { tbl: 'file_nodes', op: 'PUT', row_id: 'after' },
      { tbl: 'file_nodes', op: 'PATCH', row_id: 'after' },
      { tbl: 'file_nodes', op: 'DELETE', row_id: 'after' },
    ]);
    // a row that the queue only names is given its values before it goes, as before the erasure
    await db.execute("INSERT INTO file_nodes (id, name) VALUES ('named', 'kept')", [], { insertsInto: 'file_nodes' });
    await db.execute("DELETE FROM file_nodes WHERE id = 'named'");
    const [named] = await db.getAll<{ data: string }>("SELECT data FROM ps_crud WHERE row_id = 'named' AND op = 'PUT'");
    expect(JSON.parse(named.data)).toMatchObject({ name: 'kept' });
  });

  test('clears each table at once, without visiting its rows', async () => {
    await fill(db);
    const plans: Record<string, string[]> = {};
    const explaining = (tx: SqlExecutor): SqlExecutor => ({
      execute: async (sql, params, options) => {
        if (sql.startsWith('DELETE FROM main.')) plans[sql] = (await tx.execute<{ opcode: string }>(`EXPLAIN ${sql}`)).rows.map((r) => r.opcode);
        return tx.execute(sql, params, options);
      },
    });
    await db.writeUnqueued((tx) => eraseAll(explaining(tx), AppSchema));
    expect(Object.keys(plans)).toHaveLength(AppSchema.tables.length);
    for (const [sql, opcodes] of Object.entries(plans))
      expect({ sql, clears: opcodes.includes('Clear'), deletes: opcodes.includes('Delete') }).toEqual({ sql, clears: true, deletes: false });
  });

  test('a live query of an erased table reads it again', async () => {
    await fill(db);
    const seen: unknown[][] = [];
    const stop = watchQuery(db, "SELECT id FROM organizations WHERE id = 'local'", [], { onResult: (rows) => seen.push(rows) });
    try {
      await vi.waitFor(() => expect(seen).toEqual([[{ id: 'local' }]]));
      await db.clearAll();
      await vi.waitFor(() => expect(seen.at(-1)).toEqual([]));
    } finally {
      stop();
    }
  });

  test.each([
    ['the first table', 1],
    ['a table in the middle', 8],
    ['the restoring of the capture triggers', 'CREATE TEMP TRIGGER'],
    ['the client state', 'ps_kv'],
  ])('a failure at %s leaves everything as it was, capture included', async (_label, failAt) => {
    await fill(db);
    const before = await contents(db);
    const queuedBefore = await queued(db);
    let deletes = 0;
    const failing = (tx: SqlExecutor): SqlExecutor => ({
      execute: (sql, params, options) => {
        if (sql.startsWith('DELETE FROM main.')) deletes++;
        if (typeof failAt === 'number' ? deletes === failAt && sql.startsWith('DELETE FROM main.') : sql.includes(failAt)) {
          return Promise.reject(new Error('disk I/O error'));
        }
        return tx.execute(sql, params, options);
      },
    });
    await expect(db.writeUnqueued((tx) => eraseAll(failing(tx), AppSchema))).rejects.toThrow('disk I/O error');
    expect(await contents(db)).toEqual(before);
    expect(await queued(db)).toEqual(queuedBefore);
    await db.execute("DELETE FROM file_nodes WHERE id = 'local'");
    expect((await queued(db)).at(-1)).toEqual({ tbl: 'file_nodes', op: 'DELETE', row_id: 'local' });
  });
});
