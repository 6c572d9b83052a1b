// A database made while every row was keyed by its id alone gets the keys of now at start, with
// every row kept, and a start that cannot give a table its key changes nothing.
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import pg from 'pg';
import { startCluster } from '../../tests/support/node/standIn.mjs';
import { migrate } from '../src/app.ts';
import { columnsOf, declarations, findTable, keyOf } from '../src/tables.ts';

const ORG = '6f1d3c1e-5b7a-4c55-9a49-2d1f0c6b7a01';
const OTHER_ORG = '0b6c9d1a-7e2f-4a3b-8c5d-1e2f3a4b5c6d';
const dir = join(resolve(import.meta.dirname, '../..'), 'build', 'backend-tests', `row-keys-${process.pid}`);
let cluster: Awaited<ReturnType<typeof startCluster>>;
let pool: pg.Pool;

before(async () => {
  cluster = await startCluster(dir);
  pool = new pg.Pool({ ...cluster.connection, max: 2 });
});
after(async () => {
  await pool?.end();
  await cluster?.stop();
  await rm(dir, { recursive: true, force: true });
});

const keyColumns = async (table: string) =>
  (
    await pool.query<{ columns: string[] }>(
      `SELECT ARRAY(SELECT a.attname::text FROM unnest(c.conkey) WITH ORDINALITY AS k(attnum, n)
                      JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum ORDER BY k.n) AS columns
         FROM pg_constraint c WHERE c.conrelid = $1::regclass AND c.contype = 'p'`,
      [table],
    )
  ).rows[0]?.columns;
const organisationTables = declarations.filter((t) => keyOf(t).length > 1).map((t) => t.name);

/** Gives every table of an organisation's rows the key of old, its id alone, and an org_id that may be null where it is declared so. */
async function oldKeys(): Promise<void> {
  for (const table of organisationTables) {
    const nullable = !columnsOf(findTable(table)!).org_id.notNull;
    await pool.query(`ALTER TABLE ${table} DROP CONSTRAINT ${table}_pkey CASCADE, ADD PRIMARY KEY (id)${nullable ? ', ALTER COLUMN org_id DROP NOT NULL' : ''}`);
  }
}

const nodes = async () => (await pool.query('SELECT id, org_id, name FROM file_nodes ORDER BY id, org_id')).rows;

describe('row keys', () => {
  test('a database with the keys of old keeps its rows and gets the key of organisation and id', async () => {
    await migrate(pool);
    await oldKeys();
    await pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Demo'), ($2, 'Other')`, [ORG, OTHER_ORG]);
    await pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('a', $1, 'A', 'folder', 0), ('b', $1, 'B', 'folder', 0)`, [ORG]);
    const before = await nodes();
    const logged = (await pool.query('SELECT count(*)::int AS n FROM ps_change_log')).rows[0].n;
    assert.deepEqual(await keyColumns('file_nodes'), ['id']);

    // Twice, as every start runs it: the second finds the keys in place.
    for (let start = 0; start < 2; start++) {
      await migrate(pool);
      for (const table of organisationTables) assert.deepEqual(await keyColumns(table), ['org_id', 'id'], table);
      for (const table of ['organizations', 'user_profiles', 'user_roles', 'user_settings', 'sample_locations']) {
        assert.deepEqual(await keyColumns(table), ['id'], table);
      }
      assert.deepEqual(await nodes(), before);
    }
    // Keying changes no row, so the change log gains nothing.
    assert.equal((await pool.query('SELECT count(*)::int AS n FROM ps_change_log')).rows[0].n, logged);
    // The same id now fits in another organisation, and not twice in one.
    await pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('a', $1, 'Theirs', 'folder', 0)`, [OTHER_ORG]);
    await assert.rejects(pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('a', $1, 'Again', 'folder', 0)`, [ORG]), {
      code: '23505',
    });
  });

  test('a table with rows of no organisation stops the start with a clear error, and keeps its rows and its old key', async () => {
    await pool.query('DELETE FROM file_nodes WHERE org_id = $1', [OTHER_ORG]);
    await oldKeys();
    const row = { id: 'orphan', name: 'No organisation' };
    await pool.query(
      `INSERT INTO sample_group_metadata (id, org_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
       VALUES ($1, NULL, $2, '2024-01-01', 'loc', '2024-01-01', 0, 0)`,
      [row.id, row.name],
    );
    await assert.rejects(migrate(pool), {
      message: 'Some rows of sample_group_metadata have no org_id, which keys them now: give each row its organisation or delete it',
    });
    assert.deepEqual(await keyColumns('sample_group_metadata'), ['id']);
    assert.deepEqual(await keyColumns('file_nodes'), ['id']);
    const kept = await pool.query('SELECT id, human_readable_sample_id AS name FROM sample_group_metadata');
    assert.deepEqual(kept.rows, [row]);
    // Given its organisation, the row lets the start go on.
    await pool.query(`UPDATE sample_group_metadata SET org_id = $1`, [ORG]);
    await migrate(pool);
    assert.deepEqual(await keyColumns('sample_group_metadata'), ['org_id', 'id']);
  });
});
