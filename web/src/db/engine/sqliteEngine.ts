// The database engine: wa-sqlite's asynchronous build with a chosen file system, run either in the
// page's dedicated worker or in-process for tests. Calls are serialised: the engine is not reentrant.
import * as SQLite from '@journeyapps/wa-sqlite';
import type { StorageWrites } from './writeCounter';
import type { WriteBacklog } from './writeBacklog';
import { isUtf8Text, type ExecuteOptions, type WithoutTriggers, type SqlConnection, type SqlParam, type SqlResult, type SqlValue, type Utf8Text } from './types';

type SQLiteApi = ReturnType<typeof SQLite.Factory>;

export interface EngineModule {
  // The Emscripten module the factory returns; its shape belongs to wa-sqlite.
  [key: string]: unknown;
}

export interface EngineOptions {
  /** The module built by the wa-sqlite factory. */
  module: EngineModule;
  /** A registered virtual file system, or none for the module's default. */
  vfs?: SQLiteVFS;
  name: string;
  /** Reads what the file system has written so far (see countWrites). */
  writes?: () => StorageWrites;
  /** The file system's writes taken and not yet stored (see boundWriteBacklog), where it stores them later. */
  backlog?: WriteBacklog;
}

function toBindable(value: Exclude<SqlParam, Utf8Text>): SqlValue {
  if (value === undefined) return null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  return value;
}

/** What the engine needs of the Emscripten module beyond wa-sqlite's API (its own exports). */
interface ModuleExports {
  HEAPU8: Uint8Array;
  _sqlite3_malloc(size: number): number;
  _sqlite3_bind_text(stmt: number, index: number, text: number, size: number, free: number): number;
  _getSqliteFree(): number;
  _sqlite3_stmt_readonly(stmt: number): number;
  HEAP32: Int32Array;
  _sqlite3_free(pointer: number): void;
  _sqlite3_db_config(db: number, op: number, varargs: number): number;
  cwrap(name: string, returns: 'number', args: ['number'], options: { async: true }): (db: number) => Promise<number>;
}

/**
 * Per-connection state read by the change-capture triggers, kept in memory: whether local writes
 * are queued for upload, and the id of the write transaction under way (set by its first queued
 * change, cleared when it ends).
 */
const SESSION_TABLES_SQL = `
  CREATE TEMP TABLE ps_session (capture INTEGER NOT NULL);
  INSERT INTO ps_session VALUES (1);
  CREATE TEMP TABLE ps_txn (id INTEGER NOT NULL);`;

/** sqlite3_db_config's switch of the stored triggers (the connection's temporary ones keep firing). */
const SQLITE_DBCONFIG_ENABLE_TRIGGER = 1003;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class SqliteEngine implements SqlConnection {
  private chain: Promise<unknown> = Promise.resolve();
  private touched = new Set<string>();
  private committed = new Set<string>();
  private cacheFlush: ((db: number) => Promise<number>) | undefined;
  /** The file system's latest wait for the writes it took (see catchUp). */
  private storing: Promise<void> | null = null;
  /** The wait before the latest, still under way: the next statement that writes waits for it. */
  private behind: Promise<void> | null = null;

  private constructor(
    private readonly sqlite3: SQLiteApi,
    private readonly db: number,
    private readonly module: ModuleExports,
    private readonly writes: (() => StorageWrites) | undefined,
    private readonly backlog: WriteBacklog | undefined,
  ) {}

  static async open(options: EngineOptions): Promise<SqliteEngine> {
    const sqlite3 = SQLite.Factory(options.module);
    if (options.vfs) sqlite3.vfs_register(options.vfs, true);
    const db = await sqlite3.open_v2(options.name);
    const engine = new SqliteEngine(sqlite3, db, options.module as unknown as ModuleExports, options.writes, options.backlog);
    engine.installHooks();
    // Temporary files (statement journals, sorters, temporary tables) stay in memory: a browser's
    // file systems handle only the database file soundly, and a large statement spills to them.
    // Set first: changing it later drops the temporary tables.
    await sqlite3.exec(db, 'PRAGMA temp_store = MEMORY');
    await sqlite3.exec(db, SESSION_TABLES_SQL);
    return engine;
  }

  private installHooks(): void {
    const { sqlite3, db } = this;
    sqlite3.update_hook(db, (_type, dbName, tableName) => {
      if (tableName && dbName !== 'temp') this.touched.add(tableName);
    });
    sqlite3.commit_hook(db, () => {
      for (const name of this.touched) this.committed.add(name);
      this.touched.clear();
      return 0;
    });
  }

  /**
   * Binds `params` to `stmt` in order. Bytes of a text go straight into the engine's memory and
   * are bound there: wa-sqlite's own text binding takes a string and encodes it anew.
   */
  private bind(stmt: number, params: readonly SqlParam[]): void {
    const { sqlite3, module } = this;
    const count = Math.min(params.length, sqlite3.bind_parameter_count(stmt));
    for (let i = 0; i < count; i++) {
      const param = params[i];
      if (!isUtf8Text(param)) {
        sqlite3.bind(stmt, i + 1, toBindable(param));
        continue;
      }
      const bytes = param.utf8;
      const at = module._sqlite3_malloc(Math.max(bytes.byteLength, 1));
      if (at === 0) throw new Error('out of memory');
      module.HEAPU8.set(bytes, at);
      // SQLite frees the copy once it is no longer bound.
      const rc = module._sqlite3_bind_text(stmt, i + 1, at, bytes.byteLength, module._getSqliteFree());
      if (rc !== SQLite.SQLITE_OK) throw new Error(`sqlite3_bind_text failed (${rc})`);
    }
  }

  /**
   * After a statement, once enough was written since the last wait: a new wait for the file
   * system begins, and the statements go on while it stores; the next statement that writes
   * waits for the wait before, should that still be under way. The file system then holds at most
   * about two steps of writes not yet stored (see boundWriteBacklog), and is seldom left idle;
   * statements that only read never wait.
   */
  private catchUp(): void {
    if (!this.backlog?.due()) return;
    this.behind = this.storing;
    this.track(this.backlog.drain());
  }

  private track(storing: Promise<void>): void {
    this.storing = storing;
    void storing.then(() => {
      if (this.storing === storing) this.storing = null;
      if (this.behind === storing) this.behind = null;
    });
  }

  /** Waits, before `stmt` when it writes, for the file system to catch up (see catchUp). */
  private async beforeStep(stmt: number): Promise<void> {
    if (this.behind && !this.module._sqlite3_stmt_readonly(stmt)) await this.behind;
  }

  private serialise<T>(task: () => Promise<T>): Promise<T> {
    const run = this.chain.then(task, task);
    this.chain = run.catch(() => undefined);
    return run;
  }

  /**
   * After a call: once no transaction is open, the changes it committed are reported, and the
   * next write transaction gets an id of its own.
   */
  private async settle(): Promise<string[]> {
    if (!this.sqlite3.get_autocommit(this.db)) return [];
    this.touched.clear();
    const tables = [...this.committed];
    this.committed.clear();
    if (tables.length > 0) await this.sqlite3.exec(this.db, 'DELETE FROM temp.ps_txn');
    return tables;
  }

  /** Runs `work` with change capture off when `capture` is false, and on again afterwards. */
  private async withCapture<T>(capture: boolean, work: () => Promise<T>): Promise<T> {
    if (capture) return work();
    await this.sqlite3.exec(this.db, 'UPDATE temp.ps_session SET capture = 0');
    try {
      return await work();
    } finally {
      await this.sqlite3.exec(this.db, 'UPDATE temp.ps_session SET capture = 1');
    }
  }

  async storageWrites(): Promise<StorageWrites | null> {
    return this.writes?.() ?? null;
  }

  /** SQL run once on this connection (temporary triggers and the like). */
  async setSessionSql(sql: string): Promise<void> {
    await this.execute(sql);
  }

  execute(sql: string, params: readonly SqlParam[] = [], options: ExecuteOptions = {}): Promise<SqlResult> {
    return this.serialise(async () => {
      const rows: Record<string, SqlValue>[] = [];
      let rowsAffected = 0;
      try {
        if (options.withoutTriggers) rowsAffected = await this.insertWithoutTriggers(sql, params, rows, options.withoutTriggers);
        else rowsAffected = await this.withCapture(options.capture ?? true, () => this.runStatements(sql, params, rows));
      } catch (error) {
        await this.settle().catch(() => undefined);
        throw new Error(errorText(error), { cause: error });
      }
      this.catchUp();
      return { rows, rowsAffected, changedTables: await this.settle() };
    });
  }

  /**
   * Runs every statement of `sql` and adds the rows they give to `rows`; answers the rows the last
   * statement changed. `params` are bound to the first statement that takes parameters, or with
   * `everyStatement` to each that does.
   */
  private async runStatements(sql: string, params: readonly SqlParam[], rows: Record<string, SqlValue>[], everyStatement = false): Promise<number> {
    const { sqlite3, db } = this;
    let rowsAffected = 0;
    let bound = params.length === 0;
    for await (const stmt of sqlite3.statements(db, sql)) {
      if (!bound && sqlite3.bind_parameter_count(stmt) > 0) {
        this.bind(stmt, params);
        bound = !everyStatement;
      }
      await this.beforeStep(stmt);
      const columns = sqlite3.column_names(stmt);
      while ((await sqlite3.step(stmt)) === SQLite.SQLITE_ROW) {
        const values = sqlite3.row(stmt);
        const row: Record<string, SqlValue> = {};
        columns.forEach((name, i) => (row[name] = values[i] as SqlValue));
        rows.push(row);
      }
      rowsAffected = sqlite3.changes(db);
    }
    return rowsAffected;
  }

  /** Switches the stored triggers on or off for this connection (sqlite3_db_config, whose arguments go in memory). */
  private storedTriggers(on: boolean): void {
    const { module, db } = this;
    const args = module._sqlite3_malloc(16);
    if (args === 0) throw new Error('out of memory');
    try {
      module.HEAP32[args >> 2] = on ? 1 : 0;
      module.HEAP32[(args >> 2) + 1] = 0; // no pointer for the setting afterwards
      const rc = module._sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, args);
      if (rc !== SQLite.SQLITE_OK) throw new Error(`Switching the triggers failed (SQLite error ${rc})`);
    } finally {
      module._sqlite3_free(args);
    }
  }

  /** A statement that writes new rows into one table without its triggers (see ExecuteOptions.withoutTriggers). */
  private async insertWithoutTriggers(sql: string, params: readonly SqlParam[], rows: Record<string, SqlValue>[], options: WithoutTriggers): Promise<number> {
    const { sqlite3, db } = this;
    const marks: Record<string, SqlValue>[] = [];
    await this.runStatements(options.before, [], marks);
    const last = Object.values(marks[0] ?? {})[0] ?? 0;
    await sqlite3.exec(db, 'SAVEPOINT ps_without_triggers');
    try {
      for (const trigger of options.sessionTriggers) await sqlite3.exec(db, trigger.drop);
      this.storedTriggers(false);
      let written: number;
      try {
        written = await this.runStatements(sql, params, rows);
        if (written > 0) await this.runStatements(options.after, [last], [], true);
      } finally {
        this.storedTriggers(true);
      }
      for (const trigger of options.sessionTriggers) await sqlite3.exec(db, trigger.create);
      await sqlite3.exec(db, 'RELEASE ps_without_triggers');
      return written;
    } catch (error) {
      // The dropped triggers come back with the rest; should the rollback itself fail, they are
      // made again here (they are made only where missing), so that no later write goes unqueued.
      await sqlite3.exec(db, 'ROLLBACK TO ps_without_triggers; RELEASE ps_without_triggers').catch(() => undefined);
      for (const trigger of options.sessionTriggers) await sqlite3.exec(db, trigger.create).catch(() => undefined);
      throw error;
    }
  }

  executeBatch(sql: string, paramSets: readonly (readonly SqlParam[])[], options: ExecuteOptions = {}): Promise<SqlResult> {
    return this.serialise(async () => {
      const { sqlite3, db } = this;
      const ownTransaction = sqlite3.get_autocommit(db) !== 0;
      let rowsAffected = 0;
      try {
        if (ownTransaction) await sqlite3.exec(db, 'BEGIN');
        await this.withCapture(options.capture ?? true, async () => {
          try {
            for await (const stmt of sqlite3.statements(db, sql)) {
              await this.beforeStep(stmt);
              for (const params of paramSets) {
                this.bind(stmt, params);
                while ((await sqlite3.step(stmt)) === SQLite.SQLITE_ROW) {
                  /* rows of a batch are not collected */
                }
                rowsAffected += sqlite3.changes(db);
                await sqlite3.reset(stmt);
              }
              break;
            }
            if (ownTransaction) await sqlite3.exec(db, 'COMMIT');
          } catch (error) {
            if (ownTransaction && !sqlite3.get_autocommit(db)) await sqlite3.exec(db, 'ROLLBACK');
            throw error;
          }
        });
      } catch (error) {
        await this.settle().catch(() => undefined);
        throw new Error(errorText(error), { cause: error });
      }
      this.catchUp();
      return { rows: [], rowsAffected, changedTables: await this.settle() };
    });
  }

  /** Resolves once the next statement that writes would not wait (see catchUp); not one of the serialised calls. */
  async caughtUp(): Promise<void> {
    while (this.behind) await this.behind;
  }

  /**
   * Before the commit of a transaction that outgrew the cache: its pages still in the cache are
   * written out, and the file system stores them while other calls are answered (a call that
   * needs a page not in the cache waits for them). Its commit then waits for little more than its
   * last pages, where it would wait for the whole cache and keep every other call waiting.
   */
  async flushCache(): Promise<void> {
    const { sqlite3, db, backlog } = this;
    const flushed = await this.serialise(async () => {
      if (!backlog?.spilled() || sqlite3.get_autocommit(db)) return false;
      this.cacheFlush ??= this.module.cwrap('sqlite3_db_cacheflush', 'number', ['number'], { async: true });
      const rc = await this.cacheFlush(db);
      if (rc !== SQLite.SQLITE_OK) throw new Error(`Writing the transaction's pages to storage failed (SQLite error ${rc})`);
      return true;
    });
    if (!flushed) return;
    const storing = backlog!.drain();
    this.track(storing);
    this.behind = storing;
    await storing;
  }

  close(): Promise<void> {
    return this.serialise(async () => {
      await this.sqlite3.close(this.db);
    });
  }
}
