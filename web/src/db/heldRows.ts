// Rows of a save kept in the database until their turn. A reply may give some row lists before
// the list that is stored ahead of them; their parts wait in ps_held_rows, inside the save's own
// transaction, so that the page's memory never holds a run's rows (a gigabyte for a large run).
import type { SqlExecutor } from './sqlExecutor';

/** The rows of `table` held for the run `runId`, in the order they were held. */
export class HeldRowList {
  constructor(
    readonly runId: string,
    readonly table: string,
    /** The number of rows. */
    readonly count: number,
    /** The UTF-8 size of the rows' JSON texts. */
    readonly byteLength: number,
  ) {}
}

/** Keeps `part` (a JSON array text of whole rows of `table`) for the run `runId`. */
export async function holdRows(tx: SqlExecutor, runId: string, table: string, part: Uint8Array): Promise<void> {
  await tx.execute('INSERT INTO ps_held_rows (run_id, tbl, rows) VALUES (?, ?, ?)', [runId, table, { utf8: part }]);
}

/** The first entry still held of `list`, or null when all are taken. */
export async function nextHeldEntry(tx: SqlExecutor, list: HeldRowList): Promise<number | null> {
  const { rows } = await tx.execute<{ id: number }>('SELECT id FROM ps_held_rows WHERE run_id = ? AND tbl = ? ORDER BY id LIMIT 1', [list.runId, list.table]);
  return rows[0]?.id ?? null;
}

export async function dropHeldEntry(tx: SqlExecutor, id: number): Promise<void> {
  await tx.execute('DELETE FROM ps_held_rows WHERE id = ?', [id]);
}

/** The insert of one held entry's rows: `mappings` read each column from a row (see bulkInsertSql). */
export const heldInsertSql = (table: string, columns: readonly string[], mappings: string): string =>
  `WITH data AS (SELECT ${mappings} FROM ps_held_rows AS h, jsonb_each(h.rows) AS e WHERE h.id = ?) INSERT INTO ${table} (${columns.join(', ')}) SELECT ${columns.join(', ')} FROM data`;
