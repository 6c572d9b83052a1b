// The sync feature's reads of the local database's own bookkeeping.
import type { LocalDatabase } from '../db/localDatabase';

/** The local table whose entries wait for upload, one entry a changed row. */
export const UPLOAD_QUEUE = 'ps_crud';

/** How many local changes wait for upload. */
export async function pendingChangeCount(db: Pick<LocalDatabase, 'getAll'>): Promise<number> {
  const [row] = await db.getAll<{ n: number }>(`SELECT count(*) AS n FROM ${UPLOAD_QUEUE}`);
  return Number(row?.n ?? 0);
}
