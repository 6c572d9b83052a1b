// The local database as the page sees it: plain SQL, transactions and table-change notifications
// for live queries. The upload queue that the sync client drains, its notices and the server's
// state kept aside have homes of their own (uploadQueue.ts, uploadNotices.ts, keptAside.ts).
import type { Schema } from './schema';
import type { ExecuteOptions, SqlConnection, SqlParam } from './engine/types';
import type { CrudTransaction, RemoteRow, RowKey, UploadNotice } from './crud';
import type { ClientTablesAccess, QueryResult, Row, SqlExecutor, StatementOptions, TableChangeListener } from './sqlExecutor';
import { addColumnSql, captureTriggersSql, untriggeredInsertSql, storedTriggersSql, tableSetupSql } from './localSchemaSql';
import { Mutex } from './mutex';
import type { StorageWrites } from './engine/writeCounter';
import { eraseAll } from './erasure';
import { UploadQueue, type TransactionHead } from './uploadQueue';
import * as notices from './uploadNotices';
import { isViewRead, ViewReads, type InTurn } from './viewReads';
import { openSaves, SaveSteps, undoOpenSave } from './saveSteps';

export interface LocalDatabaseOptions {
  schema: Schema;
  openConnection: () => Promise<SqlConnection>;
}

export class LocalDatabase implements SqlExecutor {
  readonly schema: Schema;
  private readonly openConnection: () => Promise<SqlConnection>;
  private connection: Promise<SqlConnection> | null = null;
  private readonly lock = new Mutex();
  private readonly listeners = new Set<TableChangeListener>();
  private readonly tableNames: Set<string>;
  /** How each table does for an insert's rows at once what its triggers do (see StatementOptions.insertsInto). */
  private readonly untriggered: Map<string, ReturnType<typeof untriggeredInsertSql>>;
  private closed = false;
  /** Reads of the page's tables answered between the statements of a save (see `saveTransaction`). */
  private readonly viewReads = new ViewReads(this.lock);
  /** The upload queue's and its notices' way in: reads, and transactions whose changes are not queued. */
  private readonly clientTables: ClientTablesAccess;
  private readonly uploadQueue: UploadQueue;
  /** Takes a small write to make between the steps of a save under way (see `saveTransaction`). */
  private writesBetween: ((write: () => Promise<void>) => void) | null = null;

  constructor(options: LocalDatabaseOptions) {
    this.schema = options.schema;
    this.openConnection = options.openConnection;
    this.tableNames = new Set(options.schema.tables.map((t) => t.name));
    this.untriggered = new Map(options.schema.tables.map((t) => [t.name, untriggeredInsertSql(t)]));
    this.clientTables = {
      schema: options.schema,
      getAll: (sql, params) => this.getAll(sql, params),
      execute: (sql, params) => this.execute(sql, params),
      writeUnqueued: (work) => this.writeUnqueued(work),
      saveUnqueued: (work) => this.answeringReads(work, false),
    };
    this.uploadQueue = new UploadQueue(this.clientTables);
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
    await this.undoOpenSaves(connection);
    return connection;
  }

  /** A save cut off after some of its steps: what they stored goes (see saveSteps.ts). */
  private async undoOpenSaves(connection: SqlConnection): Promise<void> {
    const unqueued = { execute: (sql: string, params: readonly SqlParam[] = []) => connection.execute(sql, params, { capture: false }) };
    for (const id of await openSaves(unqueued)) {
      await connection.execute('BEGIN');
      try {
        await undoOpenSave(unqueued, this.tableNamesInOrder(), id);
        await connection.execute('COMMIT');
      } catch (error) {
        await connection.execute('ROLLBACK').catch(() => undefined);
        throw error;
      }
    }
  }

  private tableNamesInOrder(): string[] {
    return this.schema.tables.map((t) => t.name);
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
    if (isViewRead(sql)) return this.viewReads.read(() => this.run<T>(sql, params, true));
    if (isSmallWrite(sql)) return this.writeTurn(() => this.run<T>(sql, params, true, options));
    return this.lock.run(() => this.run<T>(sql, params, true, options));
  }

  /** A write of the page: between the steps of a save under way, else when the database is free. */
  private writeTurn<T>(write: () => Promise<T>): Promise<T> {
    const between = this.writesBetween;
    if (!between) return this.lock.run(write);
    return new Promise((resolve, reject) => between(() => write().then(resolve, reject)));
  }

  async getAll<T = Row>(sql: string, params: readonly SqlParam[] = []): Promise<T[]> {
    return (await this.execute<T>(sql, params)).rows;
  }

  /** One statement for many parameter sets, as one local write transaction. */
  executeBatch(sql: string, paramSets: readonly (readonly SqlParam[])[]): Promise<number> {
    return this.writeTurn(async () => {
      const connection = await this.init();
      const result = await connection.executeBatch(sql, paramSets);
      this.notify(result.changedTables);
      return result.rowsAffected;
    });
  }

  /** Runs `work` inside one transaction; it commits when `work` resolves and rolls back when it fails. */
  writeTransaction<T>(work: (tx: SqlExecutor) => Promise<T>): Promise<T> {
    return this.writeTurn(() => this.transactionBody(work, true));
  }

  /**
   * As `writeTransaction`, for a save of many statements (a run's rows, part by part): reads of
   * the page's tables asked for meanwhile are answered between its statements instead of after
   * it, so the page's views stay responsive (reads of the upload queue and the client's state
   * wait, see isViewRead). They see the save's rows before it commits; should it roll back after some
   * were answered, every table is reported changed, and live queries read theirs again.
   * Small writes asked for meanwhile (`execute` of an insert, update or delete, `executeBatch`,
   * `writeTransaction`) do not wait for its end: the save commits what it has stored as a step,
   * they go, and it goes on in a new transaction, whole or not at all all the same (see
   * saveSteps.ts; a save only inserts rows of its own).
   */
  saveTransaction<T>(work: (tx: SqlExecutor) => Promise<T>): Promise<T> {
    return this.viewReads.save(
      async (inTurn, settled) => {
        const connection = await this.init();
        const steps = new SaveSteps({
          run: (sql, params = []) => this.run(sql, params, true),
          flush: async () => void (await connection.flushCache?.()),
          undo: (id) => this.transactionBody((tx) => undoOpenSave(tx, this.tableNamesInOrder(), id), false),
        });
        this.writesBetween = (write) => steps.take(write, inTurn);
        try {
          return await this.transactionBody(async (tx) => {
            const result = await work({ execute: inTurnExecute(tx, connection, inTurn, () => steps.check()) });
            await storeLastPages(connection, settled);
            steps.check();
            await steps.close(tx);
            return result;
          }, true);
        } catch (error) {
          await settled();
          await steps.undo();
          throw error;
        } finally {
          this.writesBetween = null;
          await settled();
          await steps.drain();
        }
      },
      () => this.notify(this.tableNamesInOrder()),
    );
  }

  /** A transaction whose statements let the page's reads go between them (see `saveTransaction`). */
  private answeringReads<T>(work: (tx: SqlExecutor) => Promise<T>, capture: boolean): Promise<T> {
    return this.viewReads.save(
      (inTurn, settled) =>
        this.transactionBody(async (tx) => {
          const connection = await this.init();
          const result = await work({ execute: inTurnExecute(tx, connection, inTurn) });
          await storeLastPages(connection, settled);
          return result;
        }, capture),
      () => this.notify(this.schema.tables.map((t) => t.name)),
    );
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
  getNextCrudTransaction(): Promise<CrudTransaction | null> {
    return this.uploadQueue.next();
  }

  /** Which transaction waits first, without reading it. */
  nextTransactionHead(): Promise<TransactionHead | null> {
    return this.uploadQueue.head();
  }

  hasPendingUploads(): Promise<boolean> {
    return this.uploadQueue.hasPending();
  }

  /** What the researcher is told about uploads, oldest first. */
  getUploadNotices(): Promise<UploadNotice[]> {
    return notices.getUploadNotices(this.clientTables);
  }

  /** Lets a refused transaction be uploaded again. */
  resendRefusedUpload(noticeId: number): Promise<void> {
    return notices.resendRefusedUpload(this.clientTables, noticeId);
  }

  /** Removes a notice of changes taken back. */
  dismissUploadNotice(noticeId: number): Promise<void> {
    return notices.dismissUploadNotice(this.clientTables, noticeId);
  }

  /** Every row a refused transaction touches, for reading the server's state of them. */
  refusedRows(noticeId: number): Promise<RowKey[]> {
    return notices.refusedRows(this.clientTables, noticeId);
  }

  /** Drops a refused transaction from the upload queue (see uploadNotices.ts). */
  discardRefusedUpload(noticeId: number, serverRows: readonly RemoteRow[]): Promise<void> {
    return notices.discardRefusedUpload(this.clientTables, noticeId, serverRows);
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

  /**
   * Erases every local row, the upload queue and the client's state (see erasure.ts). The tables
   * are cleared at once, which the connection does not report row by row: every table of the
   * schema is reported changed, so that live queries read theirs again.
   */
  async clearAll(): Promise<void> {
    await this.writeUnqueued((tx) => eraseAll(tx, this.schema));
    this.notify(this.schema.tables.map((t) => t.name));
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

/** A write of one statement that a save under way lets go between its steps. */
function isSmallWrite(sql: string): boolean {
  return /^\s*(INSERT|UPDATE|DELETE|REPLACE)\b/i.test(sql);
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

/**
 * A save's statements, each in its turn among the page's reads: after a statement that leaves the
 * storage with much to store, the next waits for it and reads go first. `before` runs at the start
 * of each turn.
 */
function inTurnExecute(tx: SqlExecutor, connection: SqlConnection, inTurn: InTurn, before: () => void = () => {}): SqlExecutor['execute'] {
  return async <R = Row>(sql: string, params: readonly SqlParam[] = [], options: StatementOptions = {}) => {
    const result = await inTurn(() => {
      before();
      return tx.execute<R>(sql, params, options);
    });
    await connection.caughtUp?.();
    return result;
  };
}

/** A save that outgrew the cache has its last pages stored before its commit, reads answered meanwhile. */
async function storeLastPages(connection: SqlConnection, settled: () => Promise<unknown>): Promise<void> {
  await settled();
  await connection.flushCache?.();
  await settled();
}
