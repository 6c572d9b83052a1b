// The replica's side of downloading: the server's row changes applied to the local database
// without queueing them for upload, keeping rows whose local change still waits.
import type { LocalDatabase } from '../db/localDatabase';
import type { SqlExecutor } from '../db/sqlExecutor';
import type { RemoteChange } from '../db/remoteChange';
import { UPLOAD_QUEUE } from '../db/clientTables';
import { keepAsideForFullSync, keepAsideRemoved, keepAsideStates } from '../db/keptAside';
import { quoteIdentifier, quoteText } from '../db/localSchemaSql';
import type { Schema } from '../db/schema';

/**
 * Applies downloaded changes in one transaction without queueing them for upload, in the
 * server's order. A row with a local change still waiting for upload keeps its local state, and
 * the server's state is kept aside until that change is answered. `replaceAll` starts a full
 * synchronisation: every row not sent again is gone. `state` is saved in the same transaction.
 */
export function applyRemoteChanges(db: LocalDatabase, changes: readonly RemoteChange[], state: Record<string, string | null>, replaceAll = false): Promise<void> {
  return db.writeUnqueued(async (tx) => {
    const pending = (await tx.execute(`SELECT 1 FROM ${UPLOAD_QUEUE} LIMIT 1`)).rows.length > 0;
    if (replaceAll) {
      await keepAsideForFullSync(tx, pending);
      for (const table of db.schema.tables) {
        await tx.execute(
          pending
            ? `DELETE FROM ${quoteIdentifier(table.name)} WHERE id NOT IN (SELECT row_id FROM ${UPLOAD_QUEUE} WHERE tbl = ?)`
            : `DELETE FROM ${quoteIdentifier(table.name)}`,
          pending ? [table.name] : [],
        );
      }
    }
    // Consecutive changes of one table and kind go as one prepared statement.
    let start = 0;
    while (start < changes.length) {
      let end = start + 1;
      while (end < changes.length && changes[end].table === changes[start].table && changes[end].op === changes[start].op) end++;
      await applyRun(db.schema, tx, changes.slice(start, end), pending);
      start = end;
    }
    for (const [key, value] of Object.entries(state)) {
      await tx.execute('INSERT OR REPLACE INTO ps_kv (key, value) VALUES (?, ?)', [key, value]);
    }
  });
}

/**
 * Applies consecutive changes of one table and kind with a few set-based statements over one
 * JSON text (a per-row statement costs a round trip through the engine for every row). Within
 * the run only the last change of a row counts, as it replaces the earlier ones. Each change goes
 * as a list of its id and the table's columns in order: jsonb_each gives it in its parsed form,
 * and a column is found by its place, which costs a third less than a walk to its key.
 */
async function applyRun(schema: Schema, tx: SqlExecutor, run: readonly RemoteChange[], pending: boolean): Promise<void> {
  const table = schema.tables.find((t) => t.name === run[0].table);
  if (!table) return; // a table this page does not know
  const name = quoteIdentifier(table.name);
  const last = new Map<string, RemoteChange>();
  for (const change of run) last.set(change.id, change);
  const json = JSON.stringify([...last.values()].map((c) => (c.op === 'DELETE' ? [c.id] : [c.id, ...table.columns.map((column) => c.data?.[column.name] ?? null)])));
  const id = '(j.value ->> 0)';
  const place = new Map(table.columns.map((c, i) => [c.name, i + 1]));
  const field = (column: string) => `(j.value ->> ${place.get(column)})`;
  // the server's state as it is kept aside: an object of the table's columns
  const state = `json_object(${table.columns.map((c) => `${quoteText(c.name)}, j.value -> ${place.get(c.name)}`).join(', ')})`;
  const isPending = `EXISTS (SELECT 1 FROM ${UPLOAD_QUEUE} q WHERE q.tbl = ${quoteText(table.name)} AND q.row_id = ${id})`;
  const notPending = pending ? `WHERE NOT ${isPending}` : '';
  if (run[0].op === 'DELETE') {
    if (pending) await keepAsideRemoved(tx, table.name, json, { id, isPending });
    await tx.execute(`DELETE FROM ${name} WHERE id IN (SELECT ${id} FROM jsonb_each(?) AS j ${notPending})`, [json]);
    return;
  }
  if (pending) {
    const holds = `EXISTS (SELECT 1 FROM ${name} t WHERE t.id = ${id}${table.columns.map((c) => ` AND t.${quoteIdentifier(c.name)} IS ${field(c.name)}`).join('')})`;
    await keepAsideStates(tx, table.name, json, { id, isPending, state, holds });
  }
  const columns = ['id', ...table.columns.map((c) => c.name)].map(quoteIdentifier).join(', ');
  const values = [id, ...table.columns.map((c) => field(c.name))].join(', ');
  await tx.execute(`INSERT OR REPLACE INTO ${name} (${columns}) SELECT ${values} FROM jsonb_each(?) AS j ${notPending}`, [json], { insertsInto: table.name });
}
