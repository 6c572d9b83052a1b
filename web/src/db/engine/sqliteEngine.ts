// The database engine: wa-sqlite's asynchronous build with a chosen file system, run either in the
// page's dedicated worker or in-process for tests. Calls are serialised: the engine is not reentrant.
import * as SQLite from '@journeyapps/wa-sqlite';
import type { ExecuteOptions, SqlConnection, SqlParam, SqlResult, SqlValue } from './types';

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
}

function toBindable(value: SqlParam): SqlValue {
  if (value === undefined) return null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  return value;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class SqliteEngine implements SqlConnection {
  private chain: Promise<unknown> = Promise.resolve();
  private capture = true;
  private currentTx: number | null = null;
  private nextTx = Date.now() * 1000;
  private touched = new Set<string>();
  private committed = new Set<string>();

  private constructor(
    private readonly sqlite3: SQLiteApi,
    private readonly db: number,
  ) {}

  static async open(options: EngineOptions): Promise<SqliteEngine> {
    const sqlite3 = SQLite.Factory(options.module);
    if (options.vfs) sqlite3.vfs_register(options.vfs, true);
    const db = await sqlite3.open_v2(options.name);
    const engine = new SqliteEngine(sqlite3, db);
    engine.installHooks();
    return engine;
  }

  private installHooks(): void {
    const { sqlite3, db } = this;
    // Whether local writes are queued for upload, read by the change-capture triggers.
    sqlite3.create_function(db, 'ps_capture', 0, SQLite.SQLITE_UTF8, 0, (context) => {
      sqlite3.result_int(context, this.capture ? 1 : 0);
    });
    // The id of the write transaction under way, shared by all its queued changes.
    sqlite3.create_function(db, 'ps_tx_id', 0, SQLite.SQLITE_UTF8, 0, (context) => {
      if (this.currentTx === null) this.currentTx = ++this.nextTx;
      sqlite3.result_double(context, this.currentTx);
    });
    sqlite3.update_hook(db, (_type, _dbName, tableName) => {
      if (tableName) this.touched.add(tableName);
    });
    sqlite3.commit_hook(db, () => {
      for (const name of this.touched) this.committed.add(name);
      this.touched.clear();
      return 0;
    });
  }

  private serialise<T>(task: () => Promise<T>): Promise<T> {
    const run = this.chain.then(task, task);
    this.chain = run.catch(() => undefined);
    return run;
  }

  /** After a call: once no transaction is open, the changes it committed are reported. */
  private settle(): string[] {
    if (!this.sqlite3.get_autocommit(this.db)) return [];
    this.currentTx = null;
    this.touched.clear();
    const tables = [...this.committed];
    this.committed.clear();
    return tables;
  }

  execute(sql: string, params: readonly SqlParam[] = [], options: ExecuteOptions = {}): Promise<SqlResult> {
    return this.serialise(async () => {
      this.capture = options.capture ?? true;
      const { sqlite3, db } = this;
      const rows: Record<string, SqlValue>[] = [];
      let rowsAffected = 0;
      try {
        let first = true;
        for await (const stmt of sqlite3.statements(db, sql)) {
          if (first && params.length > 0) sqlite3.bind_collection(stmt, params.map(toBindable));
          first = false;
          const columns = sqlite3.column_names(stmt);
          while ((await sqlite3.step(stmt)) === SQLite.SQLITE_ROW) {
            const values = sqlite3.row(stmt);
            const row: Record<string, SqlValue> = {};
            columns.forEach((name, i) => (row[name] = values[i] as SqlValue));
            rows.push(row);
          }
          rowsAffected = sqlite3.changes(db);
        }
      } catch (error) {
        this.settle();
        throw new Error(errorText(error));
      } finally {
        this.capture = true;
      }
      return { rows, rowsAffected, changedTables: this.settle() };
    });
  }

  executeBatch(
    sql: string,
    paramSets: readonly (readonly SqlParam[])[],
    options: ExecuteOptions = {},
  ): Promise<SqlResult> {
    return this.serialise(async () => {
      const { sqlite3, db } = this;
      this.capture = options.capture ?? true;
      const ownTransaction = sqlite3.get_autocommit(db) !== 0;
      let rowsAffected = 0;
      try {
        if (ownTransaction) await sqlite3.exec(db, 'BEGIN');
        try {
          for await (const stmt of sqlite3.statements(db, sql)) {
            for (const params of paramSets) {
              sqlite3.bind_collection(stmt, params.map(toBindable));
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
      } catch (error) {
        this.settle();
        throw new Error(errorText(error));
      } finally {
        this.capture = true;
      }
      return { rows: [], rowsAffected, changedTables: this.settle() };
    });
  }

  close(): Promise<void> {
    return this.serialise(async () => {
      await this.sqlite3.close(this.db);
    });
  }
}
