// The local database as the page sees it: plain SQL, transactions, table-change notifications for
// live queries, and the upload queue that the sync client drains.
import type { Schema } from './schema';
import type { ExecuteOptions, SqlConnection, SqlParam, SqlValue } from './engine/types';
import { countChanges, type CrudEntry, type CrudOperation, type CrudTransaction, type RemoteRow, type RowKey, type UploadNotice } from './crud';
import {
  addColumnSql,
  captureTriggersSql,
  namedRowsSql,
  untriggeredInsertSql,
  quoteIdentifier,
  quoteText,
  storedTriggersSql,
  tableSetupSql,
} from './localSchemaSql';
import { Mutex } from './mutex';
import type { StorageWrites } from './engine/writeCounter';
import { BatchCollector } from './batchCollector';
import { utf8Length } from './bulkInsertJSON1';

export type Row = Record<string, SqlValue>;

export interface QueryResult<T = Row> {
  rows: T[];
  rowsAffected: number;
}

export interface StatementOptions {
  /**
   * The statement only writes new rows into this table of the schema (an insert, also one that
   * replaces rows of the same key): what the table's triggers do for each row (number columns
   * given their type, the row queued for upload) is done for all its rows at once after it.
   */
  readonly insertsInto?: string;
}

export interface SqlExecutor {
  execute<T = Row>(sql: string, params?: readonly SqlParam[], options?: StatementOptions): Promise<QueryResult<T>>;
}

export type TableChangeListener = (tables: ReadonlySet<string>) => void;

/** One downloaded row change: the row's values for PUT, nothing for DELETE. */
export interface RemoteChange {
  table: string;
  op: 'PUT' | 'DELETE';
  id: string;
  data?: Record<string, unknown>;
}

export interface TransactionHead {
  transactionId: number;
  firstEntry: number;
  /** Refused by the backend: it waits for the researcher to send it again or discard it. */
  refused: boolean;
}

export interface LocalDatabaseOptions {
  schema: Schema;
  openConnection: () => Promise<SqlConnection>;
}

export const UPLOAD_QUEUE = 'ps_crud';
const NOTICES = 'ps_upload_notices';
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

export class LocalDatabase implements SqlExecutor {
  readonly schema: Schema;
  private readonly openConnection: () => Promise<SqlConnection>;
  private connection: Promise<SqlConnection> | null = null;
  private readonly lock = new Mutex();
  private readonly listeners = new Set<TableChangeListener>();
  private readonly tableNames: Set<string>;
  /** How each table does for an insert's rows at once what its triggers do (see StatementOptions.insertsInto). */
  private readonly untriggered: Map<string, ReturnType<typeof untriggeredInsertSql>>;
  /** How each table's rows that queued entries only name are read (see namedRowsSql). */
  private readonly namedRows: Map<string, string>;
  private closed = false;
  /** Takes a read to answer between the statements of a save under way (see `saveTransaction`). */
  private readsBetween: ((read: () => Promise<void>) => void) | null = null;
  /** Reads of the page's tables waiting for the database (see `viewRead`). */
  private readonly waitingReads = new Set<() => Promise<void>>();

  constructor(options: LocalDatabaseOptions) {
    this.schema = options.schema;
    this.openConnection = options.openConnection;
    this.tableNames = new Set(options.schema.tables.map((t) => t.name));
    this.untriggered = new Map(options.schema.tables.map((t) => [t.name, untriggeredInsertSql(t)]));
    this.namedRows = new Map(options.schema.tables.map((t) => [t.name, namedRowsSql(t)]));
  }

  /** Opens the store and lays out its tables; every other call waits for this. */
  init(): Promise<SqlConnection> {
    this.connection ??= this.setUp();
    return this.connection;
  }

  private async setUp(): Promise<SqlConnection> {
    const connection = await this.openConnection();
    const tablesSql = tableSetupSql(this.schema).join(';\n');
    const triggersSql = this.schema.tables.flatMap(storedTriggersSql).join(';\n');
    const captureSql = this.schema.tables.flatMap(captureTriggersSql).join(';\n');
    const layout = layoutHash(tablesSql + triggersSql);
    const stored = await connection.execute("SELECT value FROM ps_kv WHERE key = 'layout'").then(
      (r) => r.rows[0]?.value ?? null,
      () => null,
    );
    if (stored !== layout) await this.layOut(connection, tablesSql, triggersSql, layout);
    await connection.setSessionSql(captureSql);
    return connection;
  }

  private async layOut(connection: SqlConnection, tablesSql: string, triggersSql: string, layout: string): Promise<void> {
    // One transaction: one write to storage instead of one per statement.
    await connection.execute('BEGIN');
    try {
      await connection.execute(tablesSql);
      const existing = await connection.execute("SELECT m.name AS tbl, p.name AS col FROM sqlite_master m JOIN pragma_table_info(m.name) p WHERE m.type = 'table'");
      const have = new Set(existing.rows.map((r) => `${r.tbl}.${r.col}`));
      for (const table of this.schema.tables) {
        for (const column of table.columns) {
          if (!have.has(`${table.name}.${column.name}`)) await connection.execute(addColumnSql(table, column));
        }
      }
      await connection.execute(triggersSql);
      await connection.execute("INSERT OR REPLACE INTO ps_kv (key, value) VALUES ('layout', ?)", [layout]);
      await connection.execute('COMMIT');
    } catch (error) {
      await connection.execute('ROLLBACK').catch(() => undefined);
      throw error;
    }
  }

  get isClosed(): boolean {
    return this.closed;
  }

  onTablesChanged(listener: TableChangeListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(changed: readonly string[]): void {
    if (changed.length === 0) return;
    const tables = new Set(changed);
    for (const listener of [...this.listeners]) listener(tables);
  }

  /** Tables of the schema that a statement names; a live query reruns when one of them changes. */
  tablesReadBy(sql: string): Set<string> {
    const found = new Set<string>();
    for (const name of this.tableNames) {
      if (new RegExp(`(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)`).test(sql)) found.add(name);
    }
    return found;
  }

  private async run<T>(sql: string, params: readonly SqlParam[], capture: boolean, options: StatementOptions = {}): Promise<QueryResult<T>> {
    const connection = await this.init();
    const result = await connection.execute(sql, params, { capture, ...this.withoutTriggers(options.insertsInto, capture) });
    this.notify(result.changedTables);
    return { rows: result.rows as T[], rowsAffected: result.rowsAffected };
  }

  /** How a statement that writes new rows into `table` runs without the table's triggers (see ExecuteOptions.withoutTriggers). */
  private withoutTriggers(table: string | undefined, capture: boolean): Pick<ExecuteOptions, 'withoutTriggers'> {
    const untriggered = table === undefined ? undefined : this.untriggered.get(table);
    if (!untriggered) return {};
    const after = capture ? untriggered.normalise + untriggered.queue : untriggered.normalise;
    return { withoutTriggers: { before: untriggered.before, sessionTriggers: untriggered.sessionTriggers, after } };
  }

  execute<T = Row>(sql: string, params: readonly SqlParam[] = [], options: StatementOptions = {}): Promise<QueryResult<T>> {
    if (isViewRead(sql)) return this.viewRead<T>(sql, params);
    return this.lock.run(() => this.run<T>(sql, params, true, options));
  }

  /**
   * A read of the page's tables: between the statements of a save under way, else when the
   * database is free; a save that starts while the read waits for it answers it between its
   * statements too, instead of after its end.
   */
  private viewRead<T>(sql: string, params: readonly SqlParam[]): Promise<QueryResult<T>> {
    return new Promise((resolve, reject) => {
      const read = () => this.run<T>(sql, params, true).then(resolve, reject);
      if (this.readsBetween) return this.readsBetween(read);
      this.waitingReads.add(read);
      void this.lock.run(() => (this.waitingReads.delete(read) ? read() : Promise.resolve()));
    });
  }

  async getAll<T = Row>(sql: string, params: readonly SqlParam[] = []): Promise<T[]> {
    return (await this.execute<T>(sql, params)).rows;
  }

  /** One statement for many parameter sets, as one local write transaction. */
  executeBatch(sql: string, paramSets: readonly (readonly SqlParam[])[]): Promise<number> {
    return this.lock.run(async () => {
      const connection = await this.init();
      const result = await connection.executeBatch(sql, paramSets);
      this.notify(result.changedTables);
      return result.rowsAffected;
    });
  }

  /** Runs `work` inside one transaction; it commits when `work` resolves and rolls back when it fails. */
  writeTransaction<T>(work: (tx: SqlExecutor) => Promise<T>): Promise<T> {
    return this.lock.run(() => this.transactionBody(work, true));
  }

  /**
   * As `writeTransaction`, for a save of many statements (a run's rows, part by part): reads of
   * the page's tables asked for meanwhile are answered between its statements instead of after
   * it, so the page's views stay responsive (reads of the upload queue and the client's state
   * wait, see isViewRead). They see the save's rows before it commits; should it roll back after some
   * were answered, every table is reported changed, and live queries read theirs again.
   */
  saveTransaction<T>(work: (tx: SqlExecutor) => Promise<T>): Promise<T> {
    return this.answeringReads(work, true);
  }

  /** A transaction whose statements let the page's reads go between them (see `saveTransaction`). */
  private answeringReads<T>(work: (tx: SqlExecutor) => Promise<T>, capture: boolean): Promise<T> {
    return this.lock.run(async () => {
      // The save's statements and the reads in between take turns, in the order they are asked
      // for: a read waits for the statement under way, and no longer while the save waits for
      // its next part (a reply still arriving from the host).
      let turns: Promise<unknown> = Promise.resolve();
      const inTurn = <R>(task: () => Promise<R>): Promise<R> => {
        const run = turns.then(task);
        turns = run.catch(() => undefined);
        return run;
      };
      let answered = false;
      this.readsBetween = (read) =>
        void inTurn(() => {
          answered = true;
          return read();
        });
      for (const read of this.waitingReads) this.readsBetween(read);
      this.waitingReads.clear();
      try {
        return await this.transactionBody(async (tx) => {
          const connection = await this.init();
          // after a statement that leaves the storage with much to store, the save's next waits for it and reads go first
          const execute = async <R = Row>(sql: string, params: readonly SqlParam[] = [], options: StatementOptions = {}) => {
            const result = await inTurn(() => tx.execute<R>(sql, params, options));
            await connection.caughtUp?.();
            return result;
          };
          const result = await work({ execute });
          await turns;
          // a save that outgrew the cache has its last pages stored before its commit, reads answered meanwhile
          await connection.flushCache?.();
          await turns;
          return result;
        }, capture);
      } catch (error) {
        if (answered) this.notify(this.schema.tables.map((t) => t.name));
        throw error;
      } finally {
        this.readsBetween = null;
        await turns;
      }
    });
  }

  /** Holds the database for a caller that opens and ends the transaction itself (the query builder). */
  async acquire(): Promise<{ executor: SqlExecutor; release: () => void }> {
    const release = await this.lock.acquire();
    return { executor: { execute: (sql, params = [], options = {}) => this.run(sql, params, true, options) }, release };
  }

  private async transactionBody<T>(work: (tx: SqlExecutor) => Promise<T>, capture: boolean): Promise<T> {
    await this.run('BEGIN', [], capture);
    try {
      const result = await work({ execute: (sql, params = [], options = {}) => this.run(sql, params, capture, options) });
      await this.run('COMMIT', [], capture);
      return result;
    } catch (error) {
      await this.run('ROLLBACK', [], capture).catch(() => undefined);
      throw error;
    }
  }

  // ---- upload queue -------------------------------------------------------------------------

  /** The oldest transaction waiting for upload, or null when the queue is empty; its entries are read on demand. */
  async getNextCrudTransaction(): Promise<CrudTransaction | null> {
    const head = await this.nextTransactionHead();
    if (!head) return null;
    const { transactionId } = head;
    const [refusal] = await this.getAll<{ message: string }>(`SELECT message FROM ${NOTICES} WHERE kind = 'refused' AND tx_id = ? ORDER BY id DESC LIMIT 1`, [
      transactionId,
    ]);
    // The queue's entries go in bounded statements: the page's reads are answered between them.
    const finish = (takenBack: { message: string; undone: readonly CrudEntry[]; serverRows: readonly RemoteRow[] } | null) =>
      this.answeringReads(async (tx) => {
        if (takenBack) {
          await this.takeServerState(tx, takenBack.undone, takenBack.serverRows);
          await this.addNotice(tx, 'taken_back', transactionId, takenBack.message, countChanges(takenBack.undone));
        }
        const removeSome = `DELETE FROM ${UPLOAD_QUEUE} WHERE id IN (SELECT id FROM ${UPLOAD_QUEUE} WHERE tx_id = ? LIMIT ${REMOVED_AT_ONCE})`;
        while ((await tx.execute(removeSome, [transactionId])).rowsAffected === REMOVED_AT_ONCE);
        await tx.execute(`DELETE FROM ${NOTICES} WHERE kind = 'refused' AND tx_id = ?`, [transactionId]);
        await this.applyDeferred(tx);
      }, false);
    return {
      transactionId,
      ...(refusal ? { refused: refusal.message } : {}),
      batches: (batchSize, maxBytes) => this.queueBatches(transactionId, batchSize, maxBytes),
      entries: async () => {
        const entries: CrudEntry[] = [];
        for (let after = 0, limit = FIRST_PAGE; ;) {
          const page = await this.queuePage(transactionId, null, after, limit);
          for (const { entry } of page) entries.push(entry);
          if (page.length < limit) return entries;
          after = page[page.length - 1].entry.clientId;
        }
      },
      complete: () => finish(null),
      takeBack: (message, undone, serverRows) => finish({ message, undone, serverRows }),
      refuse: (message) =>
        this.lock.run(() =>
          this.transactionBody(async (tx) => {
            const { rows } = await tx.execute<{ tbl: string; op: CrudOperation; n: number }>(
              `SELECT tbl, op, count(*) AS n FROM ${UPLOAD_QUEUE} WHERE tx_id = ? GROUP BY tbl, op ORDER BY min(id)`,
              [transactionId],
            );
            await tx.execute(`DELETE FROM ${NOTICES} WHERE kind = 'refused' AND tx_id = ?`, [transactionId]);
            await this.addNotice(
              tx,
              'refused',
              transactionId,
              message,
              rows.map((r) => ({ table: r.tbl, op: r.op, count: r.n })),
            );
          }, false),
        ),
    };
  }

  /**
   * One page of a transaction's entries after entry `after`, of one table and operation or of
   * all; each page is a query of its own, so other queries are answered between pages.
   */
  private async queuePage(
    transactionId: number,
    group: { tbl: string; op: string } | null,
    after: number,
    limit: number,
  ): Promise<{ entry: CrudEntry; size: number }[]> {
    const rows = await this.getAll<{ id: number; tbl: string; row_id: string; op: string; data: string | null }>(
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
      const filled = await this.getAll<{ entry: number; data: string | null }>(sql, [JSON.stringify([...entries.keys()])]);
      for (const { entry, data } of filled) entries.get(entry)!.data = data;
    }
  }

  /** A transaction's entries in the order of upload, in bounded batches (see `CrudTransaction`). */
  private async *queueBatches(transactionId: number, batchSize: number, maxBytes: number): AsyncGenerator<CrudEntry[]> {
    const groups = await this.getAll<{ tbl: string; op: string }>(`SELECT tbl, op FROM ${UPLOAD_QUEUE} WHERE tx_id = ? GROUP BY tbl, op ORDER BY min(id)`, [
      transactionId,
    ]);
    for (const group of groups) {
      const collector = new BatchCollector<CrudEntry>(batchSize, maxBytes);
      let read = { entries: 0, bytes: 0 };
      for (let after = 0, limit = FIRST_PAGE; ;) {
        const page = await this.queuePage(transactionId, group, after, limit);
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

  private async addNotice(tx: SqlExecutor, kind: UploadNotice['kind'], transactionId: number, message: string, changes: unknown): Promise<void> {
    await tx.execute(`INSERT INTO ${NOTICES} (kind, tx_id, message, summary, noticed_at) VALUES (?, ?, ?, ?, ?)`, [
      kind,
      transactionId,
      message,
      JSON.stringify(changes),
      new Date().toISOString(),
    ]);
  }

  /**
   * Inside a transaction of the caller: `rows` take the server's state given in `serverRows` (a
   * row the server lacks is removed) once no local change of theirs waits any more.
   */
  private async takeServerState(tx: SqlExecutor, rows: readonly RowKey[], serverRows: readonly RemoteRow[]): Promise<void> {
    await tx.execute(
      `INSERT OR REPLACE INTO ps_deferred (tbl, row_id, data)
       SELECT j.value ->> '$.table', j.value ->> '$.id', NULL FROM json_each(?) AS j`,
      [JSON.stringify(rows.map(({ table, id }) => ({ table, id })))],
    );
    await this.deferRows(
      tx,
      serverRows.map((r) => ({ table: r.table, op: 'PUT', id: r.id, data: r.data })),
    );
  }

  /** What the researcher is told about uploads, oldest first. */
  async getUploadNotices(): Promise<UploadNotice[]> {
    const rows = await this.getAll<{ id: number; kind: UploadNotice['kind']; tx_id: number; message: string; summary: string; noticed_at: string }>(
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
  async resendRefusedUpload(noticeId: number): Promise<void> {
    await this.execute(`DELETE FROM ${NOTICES} WHERE id = ? AND kind = 'refused'`, [noticeId]);
  }

  /** Removes a notice of changes taken back. */
  async dismissUploadNotice(noticeId: number): Promise<void> {
    await this.execute(`DELETE FROM ${NOTICES} WHERE id = ? AND kind = 'taken_back'`, [noticeId]);
  }

  /** Every row a refused transaction touches, for reading the server's state of them. */
  async refusedRows(noticeId: number): Promise<RowKey[]> {
    return this.getAll<RowKey>(
      `SELECT DISTINCT c.tbl AS "table", c.row_id AS id FROM ${UPLOAD_QUEUE} c
       JOIN ${NOTICES} n ON n.tx_id = c.tx_id WHERE n.id = ? AND n.kind = 'refused' ORDER BY c.tbl, c.row_id`,
      [noticeId],
    );
  }

  /**
   * Drops a refused transaction from the upload queue: its rows take the server's state given in
   * `serverRows` (rows the server lacks are removed), once no later local change of theirs waits.
   */
  discardRefusedUpload(noticeId: number, serverRows: readonly RemoteRow[]): Promise<void> {
    return this.lock.run(() =>
      this.transactionBody(async (tx) => {
        const { rows } = await tx.execute<{ tx_id: number }>(`SELECT tx_id FROM ${NOTICES} WHERE id = ? AND kind = 'refused'`, [noticeId]);
        if (rows.length === 0) return;
        const transactionId = rows[0].tx_id;
        const touched = await tx.execute<RowKey>(`SELECT DISTINCT tbl AS "table", row_id AS id FROM ${UPLOAD_QUEUE} WHERE tx_id = ?`, [transactionId]);
        await this.takeServerState(tx, touched.rows, serverRows);
        await tx.execute(`DELETE FROM ${UPLOAD_QUEUE} WHERE tx_id = ?`, [transactionId]);
        await tx.execute(`DELETE FROM ${NOTICES} WHERE id = ?`, [noticeId]);
        await this.applyDeferred(tx);
      }, false),
    );
  }

  /** Which transaction waits first, without reading it. */
  async nextTransactionHead(): Promise<TransactionHead | null> {
    const [head] = await this.getAll<{ id: number; tx_id: number; refused: number }>(
      `SELECT c.id, c.tx_id, EXISTS (SELECT 1 FROM ${NOTICES} n WHERE n.kind = 'refused' AND n.tx_id = c.tx_id) AS refused
       FROM (SELECT id, tx_id FROM ${UPLOAD_QUEUE} ORDER BY id LIMIT 1) AS c`,
    );
    return head ? { transactionId: head.tx_id, firstEntry: head.id, refused: head.refused === 1 } : null;
  }

  async hasPendingUploads(): Promise<boolean> {
    return (await this.getAll(`SELECT 1 FROM ${UPLOAD_QUEUE} LIMIT 1`)).length > 0;
  }

  // ---- what the sync client needs -------------------------------------------------------------

  async getState(key: string): Promise<string | null> {
    const rows = await this.getAll<{ value: string | null }>('SELECT value FROM ps_kv WHERE key = ?', [key]);
    return rows.length ? rows[0].value : null;
  }

  /** Runs `work` inside one transaction whose changes are not queued for upload (the server's own). */
  writeUnqueued<T>(work: (tx: SqlExecutor) => Promise<T>): Promise<T> {
    return this.lock.run(() => this.transactionBody(work, false));
  }

  /** Keeps the server's state of rows aside (inside a transaction of the caller). */
  private async deferRows(tx: SqlExecutor, rows: readonly RemoteChange[]): Promise<void> {
    for (const row of rows) {
      await tx.execute('INSERT OR REPLACE INTO ps_deferred (tbl, row_id, data) VALUES (?, ?, ?)', [
        row.table,
        row.id,
        row.op === 'DELETE' ? null : JSON.stringify(row.data ?? {}),
      ]);
    }
  }

  /** Gives every row whose local changes are all answered the server's state kept aside for it. */
  private async applyDeferred(tx: SqlExecutor): Promise<void> {
    const answered = `NOT EXISTS (SELECT 1 FROM ${UPLOAD_QUEUE} q WHERE q.tbl = d.tbl AND q.row_id = d.row_id)`;
    const { rows } = await tx.execute<{ tbl: string }>(`SELECT DISTINCT tbl FROM ps_deferred d WHERE ${answered}`);
    for (const { tbl } of rows) {
      const table = this.schema.tables.find((t) => t.name === tbl);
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

  /** Erases every local row, the upload queue and the client's state. */
  clearAll(): Promise<void> {
    return this.lock.run(() =>
      this.transactionBody(async (tx) => {
        // the queue first: its entries that name rows need not take the rows' values on the way
        await tx.execute(`DELETE FROM ${UPLOAD_QUEUE}`);
        for (const table of this.schema.tables) await tx.execute(`DELETE FROM ${quoteIdentifier(table.name)}`);
        await tx.execute('DELETE FROM ps_deferred');
        await tx.execute('DELETE FROM ps_refused');
        await tx.execute(`DELETE FROM ${NOTICES}`);
        await tx.execute("DELETE FROM ps_kv WHERE key <> 'layout'");
      }, false),
    );
  }

  /** What the store has written to its storage so far, where its connection counts that. */
  async storageWrites(): Promise<StorageWrites | null> {
    const connection = await this.init();
    return (await connection.storageWrites?.()) ?? null;
  }

  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    if (this.connection) await (await this.connection).close();
  }
}

/**
 * A read that may be answered in the middle of a save: one SELECT (or WITH ... SELECT) that
 * writes nothing and reads none of the client's own tables (ps_...). The upload queue in
 * particular is read only once a save has committed: an upload must never send entries that
 * could still roll back.
 */
function isViewRead(sql: string): boolean {
  return (
    !/\bps_/i.test(sql) &&
    /^\s*(SELECT|WITH)\b/i.test(sql) &&
    !/\b(INSERT|UPDATE|DELETE|REPLACE|CREATE|DROP|ALTER|PRAGMA|ATTACH|DETACH|VACUUM|BEGIN|COMMIT|ROLLBACK|SAVEPOINT|RELEASE)\b/i.test(sql) &&
    !sql.trim().replace(/;\s*$/, '').includes(';')
  );
}

/** A short fingerprint of the layout SQL: the layout is made again only when it changes. */
function layoutHash(text: string): string {
  let h1 = 0x811c9dc5;
  let h2 = 0x1b873593;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 0x01000193);
    h2 = Math.imul(h2 ^ c, 0x5bd1e995);
  }
  return `${text.length}:${(h1 >>> 0).toString(16)}:${(h2 >>> 0).toString(16)}`;
}
