// The query builder's driver: compiled queries run on the local database.
import {
  CompiledQuery,
  SqliteAdapter,
  SqliteIntrospector,
  SqliteQueryCompiler,
  type DatabaseConnection,
  type Dialect,
  type Driver,
  type Kysely,
  type QueryResult,
} from 'kysely';
import type { SqlParam } from '../engine/types';
import type { LocalDatabase } from '../localDatabase';
import type { SqlExecutor } from '../sqlExecutor';

class LocalConnection implements DatabaseConnection {
  private held: { executor: SqlExecutor; release: () => void } | null = null;

  constructor(private readonly db: LocalDatabase) {}

  async begin(): Promise<void> {
    this.held = await this.db.acquire();
    await this.held.executor.execute('BEGIN');
  }

  async end(sql: 'COMMIT' | 'ROLLBACK'): Promise<void> {
    const held = this.held;
    if (!held) return;
    try {
      await held.executor.execute(sql);
    } finally {
      this.held = null;
      held.release();
    }
  }

  async executeQuery<R>(query: CompiledQuery): Promise<QueryResult<R>> {
    const params = query.parameters as readonly SqlParam[];
    const result = this.held ? await this.held.executor.execute<R>(query.sql, params) : await this.db.execute<R>(query.sql, params);
    return { rows: result.rows, numAffectedRows: BigInt(result.rowsAffected) };
  }

  // eslint-disable-next-line require-yield
  async *streamQuery<R>(): AsyncIterableIterator<QueryResult<R>> {
    throw new Error('Streaming queries are not supported by the local database');
  }
}

class LocalDriver implements Driver {
  constructor(private readonly db: LocalDatabase) {}
  async init(): Promise<void> {
    await this.db.init();
  }
  async acquireConnection(): Promise<DatabaseConnection> {
    return new LocalConnection(this.db);
  }
  async beginTransaction(connection: DatabaseConnection): Promise<void> {
    await (connection as LocalConnection).begin();
  }
  async commitTransaction(connection: DatabaseConnection): Promise<void> {
    await (connection as LocalConnection).end('COMMIT');
  }
  async rollbackTransaction(connection: DatabaseConnection): Promise<void> {
    await (connection as LocalConnection).end('ROLLBACK');
  }
  async releaseConnection(): Promise<void> {}
  async destroy(): Promise<void> {}
}

export class LocalDialect implements Dialect {
  constructor(private readonly db: LocalDatabase) {}
  createAdapter() {
    return new SqliteAdapter();
  }
  createDriver(): Driver {
    return new LocalDriver(this.db);
  }
  createIntrospector(db: Kysely<unknown>) {
    return new SqliteIntrospector(db);
  }
  createQueryCompiler() {
    return new SqliteQueryCompiler();
  }
}
