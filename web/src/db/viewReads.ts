// Reads of the page's tables answered between the statements of a save under way, so that the
// page's views stay responsive while a run's rows are stored part by part.
import type { Mutex } from './mutex';

/** Runs one of a save's statements, or one read between them, in its turn. */
export type InTurn = <R>(task: () => Promise<R>) => Promise<R>;

export class ViewReads {
  /** Takes a read to answer between the statements of a save under way (see `save`). */
  private readsBetween: ((read: () => Promise<void>) => void) | null = null;
  /** Reads of the page's tables waiting for the database (see `read`). */
  private readonly waitingReads = new Set<() => Promise<void>>();

  constructor(private readonly lock: Mutex) {}

  /**
   * A read of the page's tables: between the statements of a save under way, else when the
   * database is free; a save that starts while the read waits for it answers it between its
   * statements too, instead of after its end.
   */
  read<T>(run: () => Promise<T>): Promise<T> {
    return new Promise((resolve, reject) => {
      const read = () => run().then(resolve, reject);
      if (this.readsBetween) return this.readsBetween(read);
      this.waitingReads.add(read);
      void this.lock.run(() => (this.waitingReads.delete(read) ? read() : Promise.resolve()));
    });
  }

  /**
   * Holds the database for `transaction`, whose statements go through `inTurn`; reads asked for
   * meanwhile take turns with them. `settled` waits for the turns asked for so far. Should the
   * transaction fail after some reads were answered, `answeredThenFailed` is called.
   */
  save<T>(transaction: (inTurn: InTurn, settled: () => Promise<unknown>) => Promise<T>, answeredThenFailed: () => void): Promise<T> {
    return this.lock.run(async () => {
      // The save's statements and the reads in between take turns, in the order they are asked
      // for: a read waits for the statement under way, and no longer while the save waits for
      // its next part (a reply still arriving from the host).
      let turns: Promise<unknown> = Promise.resolve();
      const inTurn: InTurn = <R>(task: () => Promise<R>): Promise<R> => {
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
        return await transaction(inTurn, () => turns);
      } catch (error) {
        if (answered) answeredThenFailed();
        throw error;
      } finally {
        this.readsBetween = null;
        await turns;
      }
    });
  }
}

/**
 * A read that may be answered in the middle of a save: one SELECT (or WITH ... SELECT) that
 * writes nothing and reads none of the client's own tables (ps_...). The upload queue in
 * particular is read only once a save has committed: an upload must never send entries that
 * could still roll back.
 */
export function isViewRead(sql: string): boolean {
  return (
    !/\bps_/i.test(sql) &&
    /^\s*(SELECT|WITH)\b/i.test(sql) &&
    !/\b(INSERT|UPDATE|DELETE|REPLACE|CREATE|DROP|ALTER|PRAGMA|ATTACH|DETACH|VACUUM|BEGIN|COMMIT|ROLLBACK|SAVEPOINT|RELEASE)\b/i.test(sql) &&
    !sql.trim().replace(/;\s*$/, '').includes(';')
  );
}
