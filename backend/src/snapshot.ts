// A first synchronisation: every row the user may see, read table by table in batches, each
// batch in a transaction of its own that ends before the batch is sent, so no transaction ever
// waits on the reader. The rows may be newer than the position read at the start; the stream
// then sends every change after that position before it confirms, which leaves the reader with
// the same rows as the tables.
import type pg from 'pg';
import { asUser, type Claims } from './db.ts';
import { ident } from './ddl.ts';
import type { StreamWriter } from './streamWriter.ts';
import { declarations } from './tables.ts';

const BATCH_ROWS = 5000;

/** Sends the rows and returns the change-log position to continue from. */
export async function sendSnapshot(pool: pg.Pool, claims: Claims, out: StreamWriter): Promise<string> {
  const position = await asUser(pool, claims, async (client) =>
    String((await client.query<{ position: string }>('SELECT ps_current_position()::text AS position')).rows[0].position),
  );
  let sent = false;
  for (const table of declarations) {
    let after = '';
    for (;;) {
      const batch = await asUser(pool, claims, async (client) =>
        (await client.query<Record<string, unknown>>(`SELECT * FROM ${ident(table.name)} WHERE id > $1 ORDER BY id LIMIT ${BATCH_ROWS}`, [after]))
          .rows,
      );
      if (batch.length === 0) break;
      await out.sendChanges(
        'rows',
        batch.map(({ id, ...data }) => ({ table: table.name, op: 'PUT', id, data })),
      );
      sent = true;
      after = String(batch[batch.length - 1].id);
      if (batch.length < BATCH_ROWS) break;
    }
  }
  // A reader learns that a first synchronisation has begun from its first rows message.
  if (!sent) await out.sendChanges('rows', []);
  return position;
}

/**
 * Whether a reader at `position` needs a new first synchronisation: it is behind what the
 * compacted log still holds, or the user's organisation or role changed after it, so the rows it
 * holds are another view than the user's now.
 */
export async function needsFirstSync(pool: pg.Pool, claims: Claims, position: string): Promise<boolean> {
  return asUser(pool, claims, async (client) => {
    const { rows } = await client.query<{ behind: boolean; changed: boolean }>(
      'SELECT $1::bigint < ps_log_horizon() AS behind, ps_profile_changed_since($1::bigint) AS changed',
      [position],
    );
    return rows[0].behind || rows[0].changed;
  });
}
