// The server's state of rows kept aside (ps_deferred) while a local change of theirs waits for
// upload, and given to the rows once their changes are all answered.
import type { Schema } from './schema';
import type { SqlExecutor } from './sqlExecutor';
import type { RowKey, RemoteRow } from './crud';
import type { RemoteChange } from './remoteChange';
import { UPLOAD_QUEUE } from './clientTables';
import { quoteIdentifier, quoteText } from './localSchemaSql';

/**
 * SQL expressions over one element `j` of a JSON list of downloaded rows: its row id, whether a
 * local change of the row waits, and for a PUT the server's state as kept aside (an object of the
 * table's columns) and whether the local row already holds that state.
 */
export interface ListedRow {
  readonly id: string;
  readonly isPending: string;
  readonly state?: string;
  readonly holds?: string;
}

/** Forgets everything kept aside (inside a transaction of the caller). */
export async function forgetKeptAside(tx: SqlExecutor): Promise<void> {
  await tx.execute('DELETE FROM ps_deferred');
}

/**
 * At the start of a full synchronisation: only rows with a local change waiting keep anything,
 * which is that the server lacks them until it sends them again.
 */
export async function keepAsideForFullSync(tx: SqlExecutor, pending: boolean): Promise<void> {
  await forgetKeptAside(tx);
  if (pending) {
    await tx.execute(`INSERT INTO ps_deferred (tbl, row_id, data) SELECT DISTINCT tbl, row_id, NULL FROM ${UPLOAD_QUEUE}`);
  }
}

/** Keeps aside the server's removal of the rows of `json` whose local change waits. */
export async function keepAsideRemoved(tx: SqlExecutor, table: string, json: string, row: ListedRow): Promise<void> {
  await tx.execute(`INSERT OR REPLACE INTO ps_deferred (tbl, row_id, data) SELECT ?, ${row.id}, NULL FROM jsonb_each(?) AS j WHERE ${row.isPending}`, [table, json]);
}

/**
 * Keeps aside the server's state of the rows of `json` whose local change waits, unless the row
 * already holds it (the echo of its own upload), which makes an older one kept aside moot.
 */
export async function keepAsideStates(tx: SqlExecutor, table: string, json: string, row: Required<ListedRow>): Promise<void> {
  await tx.execute(
    `INSERT OR REPLACE INTO ps_deferred (tbl, row_id, data)
       SELECT ?, ${row.id}, ${row.state} FROM jsonb_each(?) AS j WHERE ${row.isPending} AND NOT ${row.holds}`,
    [table, json],
  );
  // (when nothing of the table is kept aside, as while a run's own rows come back, there is nothing to drop)
  if ((await tx.execute('SELECT 1 FROM ps_deferred WHERE tbl = ? LIMIT 1', [table])).rows.length > 0) {
    await tx.execute(`DELETE FROM ps_deferred WHERE tbl = ? AND row_id IN (SELECT ${row.id} FROM jsonb_each(?) AS j WHERE ${row.isPending} AND ${row.holds})`, [
      table,
      json,
    ]);
  }
}

/**
 * Inside a transaction of the caller: `rows` take the server's state given in `serverRows` (a
 * row the server lacks is removed) once no local change of theirs waits any more.
 */
export async function takeServerState(tx: SqlExecutor, rows: readonly RowKey[], serverRows: readonly RemoteRow[]): Promise<void> {
  await tx.execute(
    `INSERT OR REPLACE INTO ps_deferred (tbl, row_id, data)
       SELECT j.value ->> '$.table', j.value ->> '$.id', NULL FROM json_each(?) AS j`,
    [JSON.stringify(rows.map(({ table, id }) => ({ table, id })))],
  );
  await deferRows(
    tx,
    serverRows.map((r) => ({ table: r.table, op: 'PUT', id: r.id, data: r.data })),
  );
}

/** Keeps the server's state of rows aside (inside a transaction of the caller). */
async function deferRows(tx: SqlExecutor, rows: readonly RemoteChange[]): Promise<void> {
  for (const row of rows) {
    await tx.execute('INSERT OR REPLACE INTO ps_deferred (tbl, row_id, data) VALUES (?, ?, ?)', [
      row.table,
      row.id,
      row.op === 'DELETE' ? null : JSON.stringify(row.data ?? {}),
    ]);
  }
}

/** Gives every row whose local changes are all answered the server's state kept aside for it. */
export async function applyDeferred(tx: SqlExecutor, schema: Schema): Promise<void> {
  const answered = `NOT EXISTS (SELECT 1 FROM ${UPLOAD_QUEUE} q WHERE q.tbl = d.tbl AND q.row_id = d.row_id)`;
  const { rows } = await tx.execute<{ tbl: string }>(`SELECT DISTINCT tbl FROM ps_deferred d WHERE ${answered}`);
  for (const { tbl } of rows) {
    const table = schema.tables.find((t) => t.name === tbl);
    if (!table) continue;
    const name = quoteIdentifier(table.name);
    const columns = ['id', ...table.columns.map((c) => c.name)].map(quoteIdentifier).join(', ');
    const values = table.columns.map((c) => `d.data ->> ${quoteText(`$."${c.name}"`)}`).join(', ');
    await tx.execute(
      `INSERT OR REPLACE INTO ${name} (${columns})
         SELECT d.row_id${values ? `, ${values}` : ''} FROM ps_deferred d WHERE d.tbl = ? AND d.data IS NOT NULL AND ${answered}`,
      [tbl],
    );
    await tx.execute(`DELETE FROM ${name} WHERE id IN (SELECT d.row_id FROM ps_deferred d WHERE d.tbl = ? AND d.data IS NULL AND ${answered})`, [tbl]);
  }
  await tx.execute(`DELETE FROM ps_deferred AS d WHERE ${answered}`);
}
