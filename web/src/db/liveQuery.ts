// Live queries: a query runs again whenever a table it reads changes, locally or by synchronisation.
import type { SqlParam } from './engine/types';
import type { LocalDatabase } from './localDatabase';
import type { Row } from './sqlExecutor';

export interface LiveQueryHandlers<T> {
  onResult(rows: T[]): void;
  onError?(error: Error): void;
}

export interface CompilableQuery {
  compile(): { sql: string; parameters: readonly unknown[] };
}

export function compileQuery(query: string | CompilableQuery, params: readonly SqlParam[] = []) {
  if (typeof query === 'string') return { sql: query, params };
  const compiled = query.compile();
  return { sql: compiled.sql, params: compiled.parameters as readonly SqlParam[] };
}

/** Runs the query now and after every change of a table it reads; returns the function that stops it. */
export function watchQuery<T = Row>(db: LocalDatabase, sql: string, params: readonly SqlParam[], handlers: LiveQueryHandlers<T>): () => void {
  const tables = db.tablesReadBy(sql);
  let stopped = false;
  let running = false;
  let again = false;

  const run = async (): Promise<void> => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    do {
      again = false;
      try {
        const rows = await db.getAll<T>(sql, params);
        if (!stopped) handlers.onResult(rows);
      } catch (error) {
        if (!stopped) handlers.onError?.(error instanceof Error ? error : new Error(String(error), { cause: error }));
      }
    } while (again && !stopped);
    running = false;
  };

  const unsubscribe = db.onTablesChanged((changed) => {
    for (const name of changed) {
      if (tables.has(name)) {
        void run();
        return;
      }
    }
  });
  void run();
  return () => {
    stopped = true;
    unsubscribe();
  };
}
