// A first synchronisation: every row the user may see, read table by table in batches, each
// batch in a transaction of its own that ends before the batch is sent, so no transaction ever
// waits on the reader (the next batch is read while one is sent). The rows may be newer than the
// position read at the start; the stream then sends every change after that position before it
// confirms, which leaves the reader with the same rows as the tables. A synchronisation cut off
// goes on after its last message's cursor in the same way: the rows read later are newer still,
// and the changes since its start follow.
import type pg from 'pg';
import { asUser } from './db.ts';
import type { Claims } from './tokens.ts';
import { BatchSizer } from './batchSizer.ts';
import { ident } from './ddl.ts';
import type { StreamWriter } from './streamWriter.ts';
import type { CursorSigner, SnapshotCursor } from './syncCursor.ts';
import { declarations } from './tables.ts';

/** The most rows one read takes; fewer when the rows are long (see BatchSizer). */
const BATCH_ROWS = 5000;

/**
 * Sends the rows and returns the change-log position to continue from. Every rows message
 * carries the cursor of where the synchronisation then stands. Given a cursor that
 * `resumableFrom` accepted, it goes on after it: the rows that follow, each message marked
 * `resumed`, and the position the synchronisation began at.
 */
export async function sendSnapshot(pool: pg.Pool, claims: Claims, out: StreamWriter, cursors: CursorSigner, from: SnapshotCursor | null = null): Promise<string> {
  const start =
    from ??
    (await asUser(pool, claims, async (client) => {
      const { rows } = await client.query<{ position: string; user: string; org: string | null; role: string | null }>(
        'SELECT ps_current_position()::text AS position, auth.uid()::text AS user, auth.org() AS org, auth.user_role() AS role',
      );
      return { ...rows[0], table: declarations[0].name, after: '' };
    }));
  const first = declarations.findIndex((t) => t.name === start.table);
  const mark = from ? { resumed: true } : {};
  let sent = false;
  for (const [index, table] of declarations.entries()) {
    if (index < first) continue;
    const sizer = new BatchSizer(BATCH_ROWS);
    const read = (after: string, limit: number) => {
      const batch = asUser(pool, claims, async (client) => {
        // The rows come in order straight from the key's index. Just after a large write the
        // planner's estimate of the rows is far too low, and it sorts instead: every batch then
        // reads all the rows after it (a first synchronisation of 100,000 rows read 1,050,000).
        await client.query('SET LOCAL enable_sort = off');
        return (await client.query<{ id: string } & Record<string, unknown>>(`SELECT * FROM ${ident(table.name)} WHERE id > $1 ORDER BY id LIMIT ${limit}`, [after]))
          .rows;
      });
      batch.catch(() => undefined); // met when awaited, unless the stream has failed first
      return batch.then((rows) => ({ rows, full: rows.length === limit }));
    };
    // The next batch is read while this one is sent: the reader applies what it has meanwhile.
    for (let next = read(index === first ? start.after : '', sizer.limit); ;) {
      const { rows: batch, full } = await next;
      if (batch.length === 0) break;
      sizer.measure(batch);
      if (full) next = read(String(batch[batch.length - 1].id), sizer.limit);
      await out.sendChanges(
        'rows',
        batch.map(({ id, ...data }) => ({ table: table.name, op: 'PUT', id, data })),
        (last) => ({ cursor: cursors.sign({ ...start, table: table.name, after: String(batch[last].id) }), ...mark }),
      );
      sent = true;
      if (!full) break;
    }
  }
  // A reader learns that a first synchronisation has begun, or goes on, from its first rows message.
  if (!sent) await out.sendChanges('rows', [], () => ({ cursor: cursors.sign(start), ...mark }));
  return start.position;
}

/**
 * The cursor a reader handed back, when the synchronisation it names can go on: signed here, of
 * the same user with the same organisation and role, and begun at a position the change log
 * still reaches back to, with no change of the user's profile since. Otherwise null, and the
 * reader gets a new first synchronisation.
 */
export async function resumableFrom(pool: pg.Pool, claims: Claims, cursors: CursorSigner, text: unknown): Promise<SnapshotCursor | null> {
  const cursor = cursors.read(text);
  if (!cursor || !declarations.some((t) => t.name === cursor.table)) return null;
  return asUser(pool, claims, async (client) => {
    const { rows } = await client.query<{ user: string; org: string | null; role: string | null; behind: boolean; changed: boolean }>(
      `SELECT auth.uid()::text AS user, auth.org() AS org, auth.user_role() AS role,
              $1::bigint < ps_log_horizon() AS behind, ps_profile_changed_since($1::bigint) AS changed`,
      [cursor.position],
    );
    const now = rows[0];
    const same = now.user === cursor.user && now.org === cursor.org && now.role === cursor.role;
    return same && !now.behind && !now.changed ? cursor : null;
  });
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
