// What the rest of the page needs of the SQL engine, whether it runs in a worker or in-process.
import type { StorageWrites } from './writeCounter';

export type SqlValue = string | number | bigint | Uint8Array | null;

/**
 * A text parameter given as its UTF-8 bytes: bound as text without becoming a JavaScript string on
 * the way (a reply's rows arrive as bytes). The bytes are handed over: a worker connection
 * transfers their buffer, which is empty afterwards on the caller's side.
 */
export interface Utf8Text {
  readonly utf8: Uint8Array;
}

export type SqlParam = SqlValue | boolean | undefined | Utf8Text;

export const isUtf8Text = (value: unknown): value is Utf8Text =>
  typeof value === 'object' && value !== null && (value as Partial<Utf8Text>).utf8 instanceof Uint8Array;

export interface ExecuteOptions {
  /**
   * false while applying downloaded changes: those writes are not queued for upload. The capture
   * triggers read it from temp.ps_session (capture), and the write transaction's id from
   * temp.ps_txn (id), which each connection keeps.
   */
  readonly capture?: boolean;
  /**
   * For a statement that only writes new rows into one table (an insert, also one that replaces
   * rows of the same key): it runs without the table's triggers, its stored ones and the
   * connection's own (`sessionTriggers`, dropped for the statement and made again after it), and
   * `after` does for the new rows at once what the triggers would have done one row at a time.
   * Each statement of `after` that takes a parameter gets the table's largest rowid before the
   * statement (the new rows lie above it); `after` runs only when rows were written. The
   * statement and `after` are kept together or not at all.
   */
  readonly withoutTriggers?: WithoutTriggers;
}

export interface WithoutTriggers {
  /** A query of one value: the table's largest rowid (0 for none). */
  readonly before: string;
  /** The statements that drop and make each of the connection's triggers of the table. */
  readonly sessionTriggers: readonly { readonly drop: string; readonly create: string }[];
  readonly after: string;
}

export interface SqlResult {
  readonly rows: Record<string, SqlValue>[];
  readonly rowsAffected: number;
  /** Tables whose rows changed in transactions that committed during this call. */
  readonly changedTables: string[];
}

export interface SqlConnection {
  execute(sql: string, params?: readonly SqlParam[], options?: ExecuteOptions): Promise<SqlResult>;
  /** One statement run once per parameter set, inside one transaction unless one is open. */
  executeBatch(sql: string, paramSets: readonly (readonly SqlParam[])[], options?: ExecuteOptions): Promise<SqlResult>;
  /** SQL that this connection runs now and again whenever it opens the database anew. */
  setSessionSql(sql: string): Promise<void>;
  /**
   * Before the commit of a large transaction: writes its pages still in the cache and waits until
   * the storage holds them, answering other calls meanwhile, so that the commit itself is short.
   */
  flushCache?(): Promise<void>;
  /**
   * Resolves once the storage has caught up far enough that the next statement that writes would
   * not wait for it, while other calls are answered: a save of many statements waits here
   * between them, so that the page's reads go first.
   */
  caughtUp?(): Promise<void>;
  /** What the connection has written to its storage since it opened it, where it counts that. */
  storageWrites?(): Promise<StorageWrites | null>;
  close(): Promise<void>;
}

export type StorageMode = 'idb-batch-atomic' | 'opfs-coop-sync' | 'memory';
