// What a caller runs statements through: the local database itself, or a transaction of it.
import type { Schema } from './schema';
import type { SqlParam, SqlValue } from './engine/types';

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

/** What the upload queue and its notices need of the local database. */
export interface ClientTablesAccess {
  readonly schema: Schema;
  getAll<T = Row>(sql: string, params?: readonly SqlParam[]): Promise<T[]>;
  execute<T = Row>(sql: string, params?: readonly SqlParam[]): Promise<QueryResult<T>>;
  /** One transaction whose changes are not queued for upload. */
  writeUnqueued<T>(work: (tx: SqlExecutor) => Promise<T>): Promise<T>;
  /** As `writeUnqueued`, with the page's reads answered between its statements. */
  saveUnqueued<T>(work: (tx: SqlExecutor) => Promise<T>): Promise<T>;
}
