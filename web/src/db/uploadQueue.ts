// The upload queue (ps_crud) as the sync client drains it: the oldest transaction first, its
// entries read in pages of bounded size so that the page's other queries go between them.
import type { ClientTablesAccess } from './sqlExecutor';
import { countChanges, type CrudEntry, type CrudOperation, type CrudTransaction, type RemoteRow } from './crud';
import { NOTICES, UPLOAD_QUEUE } from './clientTables';
import { namedRowsSql } from './localSchemaSql';
import { BatchCollector } from './batchCollector';
import { utf8Length } from './utf8Length';
import { addNotice, clearRefusal, refusalOf, refuse } from './uploadNotices';
import { applyDeferred, takeServerState } from './keptAside';

export interface TransactionHead {
  transactionId: number;
  firstEntry: number;
  /** Refused by the backend: it waits for the researcher to send it again or discard it. */
  refused: boolean;
}

/**
 * The upload queue is read in pages of about this many bytes: the first page has FIRST_PAGE
 * entries, each later one as many as the entries read so far suggest, within these bounds.
 */
const PAGE_BYTES = 4 * 1024 * 1024;
const FIRST_PAGE = 256;
/** The most entries of an uploaded transaction that one statement removes from the queue. */
const REMOVED_AT_ONCE = 20_000;
const PAGE_ENTRIES = { min: 16, max: 20_000 };

/** How many entries of `bytes` bytes on average fill a page. */
const pageEntries = (bytes: number, entries: number) =>
  Math.max(PAGE_ENTRIES.min, Math.min(PAGE_ENTRIES.max, Math.floor((PAGE_BYTES * entries) / Math.max(1, bytes))));

export class UploadQueue {
  /** How each table's rows that queued entries only name are read (see namedRowsSql). */
  private readonly namedRows: Map<string, string>;

  constructor(private readonly db: ClientTablesAccess) {
    this.namedRows = new Map(db.schema.tables.map((t) => [t.name, namedRowsSql(t)]));
  }

  /** The oldest transaction waiting for upload, or null when the queue is empty; its entries are read on demand. */
  async next(): Promise<CrudTransaction | null> {
    const head = await this.head();
    if (!head) return null;
    const { transactionId } = head;
    const refusal = await refusalOf(this.db, transactionId);
    // The queue's entries go in bounded statements: the page's reads are answered between them.
    const finish = (takenBack: { message: string; undone: readonly CrudEntry[]; serverRows: readonly RemoteRow[] } | null) =>
      this.db.saveUnqueued(async (tx) => {
        if (takenBack) {
          await takeServerState(tx, takenBack.undone, takenBack.serverRows);
          await addNotice(tx, 'taken_back', transactionId, takenBack.message, countChanges(takenBack.undone));
        }
        const removeSome = `DELETE FROM ${UPLOAD_QUEUE} WHERE id IN (SELECT id FROM ${UPLOAD_QUEUE} WHERE tx_id = ? LIMIT ${REMOVED_AT_ONCE})`;
        while ((await tx.execute(removeSome, [transactionId])).rowsAffected === REMOVED_AT_ONCE);
        await clearRefusal(tx, transactionId);
        await applyDeferred(tx, this.db.schema);
      });
    return {
      transactionId,
      ...(refusal ? { refused: refusal.message } : {}),
      batches: (batchSize, maxBytes) => this.batches(transactionId, batchSize, maxBytes),
      entries: async () => {
        const entries: CrudEntry[] = [];
        for (let after = 0, limit = FIRST_PAGE; ;) {
          const page = await this.page(transactionId, null, after, limit);
          for (const { entry } of page) entries.push(entry);
          if (page.length < limit) return entries;
          after = page[page.length - 1].entry.clientId;
        }
      },
      complete: () => finish(null),
      takeBack: (message, undone, serverRows) => finish({ message, undone, serverRows }),
      refuse: (message) => refuse(this.db, transactionId, message),
    };
  }

  /** Which transaction waits first, without reading it. */
  async head(): Promise<TransactionHead | null> {
    const [head] = await this.db.getAll<{ id: number; tx_id: number; refused: number }>(
      `SELECT c.id, c.tx_id, EXISTS (SELECT 1 FROM ${NOTICES} n WHERE n.kind = 'refused' AND n.tx_id = c.tx_id) AS refused
       FROM (SELECT id, tx_id FROM ${UPLOAD_QUEUE} ORDER BY id LIMIT 1) AS c`,
    );
    return head ? { transactionId: head.tx_id, firstEntry: head.id, refused: head.refused === 1 } : null;
  }

  async hasPending(): Promise<boolean> {
    return (await this.db.getAll(`SELECT 1 FROM ${UPLOAD_QUEUE} LIMIT 1`)).length > 0;
  }

  /**
   * One page of a transaction's entries after entry `after`, of one table and operation or of
   * all; each page is a query of its own, so other queries are answered between pages.
   */
  private async page(transactionId: number, group: { tbl: string; op: string } | null, after: number, limit: number): Promise<{ entry: CrudEntry; size: number }[]> {
    const rows = await this.db.getAll<{ id: number; tbl: string; row_id: string; op: string; data: string | null }>(
      group
        ? `SELECT id, tbl, row_id, op, data FROM ${UPLOAD_QUEUE} WHERE tx_id = ? AND tbl = ? AND op = ? AND id > ? ORDER BY id LIMIT ${limit}`
        : `SELECT id, tbl, row_id, op, data FROM ${UPLOAD_QUEUE} WHERE tx_id = ? AND id > ? ORDER BY id LIMIT ${limit}`,
      group ? [transactionId, group.tbl, group.op, after] : [transactionId, after],
    );
    await this.fillNamedRows(rows);
    return rows.map((row) => ({
      entry: {
        clientId: row.id,
        transactionId,
        table: row.tbl,
        op: row.op as CrudOperation,
        id: row.row_id,
        ...(row.data === null ? {} : { opData: JSON.parse(row.data) as Record<string, unknown> }),
      },
      // the record's JSON as uploaded: the values with ,"id":"..." added
      size: utf8Length(row.data ?? '{}') + utf8Length(row.row_id) + 8,
    }));
  }

  /** Gives the entries of a page that only name their row (see untriggeredInsertSql) the row's values. */
  private async fillNamedRows(rows: { id: number; tbl: string; op: string; data: string | null }[]): Promise<void> {
    const named = new Map<string, Map<number, { data: string | null }>>();
    for (const row of rows) {
      if (row.op !== 'PUT' || row.data !== null) continue;
      const table = named.get(row.tbl) ?? new Map();
      named.set(row.tbl, table.set(row.id, row));
    }
    for (const [tbl, entries] of named) {
      const sql = this.namedRows.get(tbl);
      if (!sql) continue;
      const filled = await this.db.getAll<{ entry: number; data: string | null }>(sql, [JSON.stringify([...entries.keys()])]);
      for (const { entry, data } of filled) entries.get(entry)!.data = data;
    }
  }

  /** A transaction's entries in the order of upload, in bounded batches (see `CrudTransaction`). */
  private async *batches(transactionId: number, batchSize: number, maxBytes: number): AsyncGenerator<CrudEntry[]> {
    const groups = await this.db.getAll<{ tbl: string; op: string }>(`SELECT tbl, op FROM ${UPLOAD_QUEUE} WHERE tx_id = ? GROUP BY tbl, op ORDER BY min(id)`, [
      transactionId,
    ]);
    for (const group of groups) {
      const collector = new BatchCollector<CrudEntry>(batchSize, maxBytes);
      let read = { entries: 0, bytes: 0 };
      for (let after = 0, limit = FIRST_PAGE; ;) {
        const page = await this.page(transactionId, group, after, limit);
        for (const { entry, size } of page) {
          read = { entries: read.entries + 1, bytes: read.bytes + size };
          const closed = collector.add(entry, size);
          if (closed) yield closed;
        }
        if (page.length < limit) break;
        after = page[page.length - 1].entry.clientId;
        limit = pageEntries(read.bytes, read.entries);
      }
      const last = collector.finish();
      if (last) yield last;
    }
  }
}
