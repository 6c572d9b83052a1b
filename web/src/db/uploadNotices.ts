// What the researcher is told about uploads (ps_upload_notices): transactions the backend refused,
// which wait to be sent again or discarded, and changes it took back.
import type { ClientTablesAccess, SqlExecutor } from './sqlExecutor';
import type { CrudOperation, RemoteRow, RowKey, UploadNotice } from './crud';
import { NOTICES, UPLOAD_QUEUE } from './clientTables';
import { applyDeferred, takeServerState } from './keptAside';

export async function addNotice(tx: SqlExecutor, kind: UploadNotice['kind'], transactionId: number, message: string, changes: unknown): Promise<void> {
  await tx.execute(`INSERT INTO ${NOTICES} (kind, tx_id, message, summary, noticed_at) VALUES (?, ?, ?, ?, ?)`, [
    kind,
    transactionId,
    message,
    JSON.stringify(changes),
    new Date().toISOString(),
  ]);
}

/** The backend's latest refusal of a transaction, if it waits refused. */
export async function refusalOf(db: ClientTablesAccess, transactionId: number): Promise<{ message: string } | undefined> {
  const [refusal] = await db.getAll<{ message: string }>(`SELECT message FROM ${NOTICES} WHERE kind = 'refused' AND tx_id = ? ORDER BY id DESC LIMIT 1`, [
    transactionId,
  ]);
  return refusal;
}

/** Forgets that a transaction was refused (inside a transaction of the caller). */
export async function clearRefusal(tx: SqlExecutor, transactionId: number): Promise<void> {
  await tx.execute(`DELETE FROM ${NOTICES} WHERE kind = 'refused' AND tx_id = ?`, [transactionId]);
}

/** Marks a transaction refused with the backend's `message`: it waits until sent again or discarded. */
export function refuse(db: ClientTablesAccess, transactionId: number, message: string): Promise<void> {
  return db.writeUnqueued(async (tx) => {
    const { rows } = await tx.execute<{ tbl: string; op: CrudOperation; n: number }>(
      `SELECT tbl, op, count(*) AS n FROM ${UPLOAD_QUEUE} WHERE tx_id = ? GROUP BY tbl, op ORDER BY min(id)`,
      [transactionId],
    );
    await clearRefusal(tx, transactionId);
    await addNotice(
      tx,
      'refused',
      transactionId,
      message,
      rows.map((r) => ({ table: r.tbl, op: r.op, count: r.n })),
    );
  });
}

/** What the researcher is told about uploads, oldest first. */
export async function getUploadNotices(db: ClientTablesAccess): Promise<UploadNotice[]> {
  const rows = await db.getAll<{ id: number; kind: UploadNotice['kind']; tx_id: number; message: string; summary: string; noticed_at: string }>(
    `SELECT id, kind, tx_id, message, summary, noticed_at FROM ${NOTICES} ORDER BY id`,
  );
  return rows.map((row) => ({
    id: row.id,
    kind: row.kind,
    transactionId: row.tx_id,
    message: row.message,
    changes: JSON.parse(row.summary) as UploadNotice['changes'],
    noticedAt: row.noticed_at,
  }));
}

/** Lets a refused transaction be uploaded again. */
export async function resendRefusedUpload(db: ClientTablesAccess, noticeId: number): Promise<void> {
  await db.execute(`DELETE FROM ${NOTICES} WHERE id = ? AND kind = 'refused'`, [noticeId]);
}

/** Removes a notice of changes taken back. */
export async function dismissUploadNotice(db: ClientTablesAccess, noticeId: number): Promise<void> {
  await db.execute(`DELETE FROM ${NOTICES} WHERE id = ? AND kind = 'taken_back'`, [noticeId]);
}

/** Every row a refused transaction touches, for reading the server's state of them. */
export function refusedRows(db: ClientTablesAccess, noticeId: number): Promise<RowKey[]> {
  return db.getAll<RowKey>(
    `SELECT DISTINCT c.tbl AS "table", c.row_id AS id FROM ${UPLOAD_QUEUE} c
       JOIN ${NOTICES} n ON n.tx_id = c.tx_id WHERE n.id = ? AND n.kind = 'refused' ORDER BY c.tbl, c.row_id`,
    [noticeId],
  );
}

/**
 * Drops a refused transaction from the upload queue: its rows take the server's state given in
 * `serverRows` (rows the server lacks are removed), once no later local change of theirs waits.
 */
export function discardRefusedUpload(db: ClientTablesAccess, noticeId: number, serverRows: readonly RemoteRow[]): Promise<void> {
  return db.writeUnqueued(async (tx) => {
    const { rows } = await tx.execute<{ tx_id: number }>(`SELECT tx_id FROM ${NOTICES} WHERE id = ? AND kind = 'refused'`, [noticeId]);
    if (rows.length === 0) return;
    const transactionId = rows[0].tx_id;
    const touched = await tx.execute<RowKey>(`SELECT DISTINCT tbl AS "table", row_id AS id FROM ${UPLOAD_QUEUE} WHERE tx_id = ?`, [transactionId]);
    await takeServerState(tx, touched.rows, serverRows);
    await tx.execute(`DELETE FROM ${UPLOAD_QUEUE} WHERE tx_id = ?`, [transactionId]);
    await tx.execute(`DELETE FROM ${NOTICES} WHERE id = ?`, [noticeId]);
    await applyDeferred(tx, db.schema);
  });
}
