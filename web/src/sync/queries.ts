// The sync feature's reads of the local database's own bookkeeping.
import type { LocalDatabase } from '../db/localDatabase';

/** The local table whose entries wait for upload, one entry a changed row. */
export const UPLOAD_QUEUE = 'ps_crud';

/** How many local changes wait for upload, and how many of them belong to transaction `transactionId`. */
export async function pendingChangeCounts(db: Pick<LocalDatabase, 'getAll'>, transactionId: number): Promise<{ all: number; ofTransaction: number }> {
  const [row] = await db.getAll<{ n: number; t: number | null }>(`SELECT count(*) AS n, sum(tx_id = ?) AS t FROM ${UPLOAD_QUEUE}`, [transactionId]);
  return { all: Number(row?.n ?? 0), ofTransaction: Number(row?.t ?? 0) };
}
