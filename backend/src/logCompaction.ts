// Compacts the change log on a timer: superseded entries go at once, all entries once they are
// older than the retention (a client that far behind gets a new first synchronisation).
import type pg from 'pg';

export function startLogCompaction(pool: pg.Pool, everySeconds: number, retentionSeconds: number): () => Promise<void> {
  let running: Promise<void> = Promise.resolve();
  const timer = setInterval(() => {
    running = pool
      .query('SELECT ps_compact_log(make_interval(secs => $1))', [retentionSeconds])
      .then(() => undefined)
      .catch((error: unknown) => console.error('compacting the change log failed:', error instanceof Error ? error.message : error));
  }, everySeconds * 1000);
  timer.unref();
  return async () => {
    clearInterval(timer);
    await running;
  };
}
