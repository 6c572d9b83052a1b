// The requests of a file system to one IndexedDB database, made without waiting for the ones
// before: each goes into the transaction under way while it lasts, so that a save's pages go to
// IndexedDB as one transaction with many puts in flight, and a new transaction begins only once
// the last one has nothing left to do. IndexedDB answers a transaction's requests in the order
// they were made, and runs read-write transactions of the same stores in the order they began,
// so nothing here waits for one request to be answered before making the next.

export type Stores = (name: 'blocks' | 'metadata') => IDBObjectStore;

export class IdbRequests {
  private transaction: IDBTransaction | null = null;
  /** The transactions begun and not yet ended, oldest first. */
  private readonly live: IDBTransaction[] = [];
  /** Requests of `transaction` not yet answered: while there are any, it stays open. */
  private unanswered = 0;
  /** Requests to make in `transaction` at its next answer, when it is open but not active. */
  private waiting: { issue: (stores: Stores) => void; fail: (error: Error) => void }[] = [];
  /** Settles when the newest transaction has ended (rejects when it was aborted). */
  private ended: Promise<void> = Promise.resolve();
  /** Settles when the newest request made has been answered. */
  private answered: Promise<void> = Promise.resolve();
  /** The error that aborted a transaction, until `clearFailure`. */
  failure: Error | null = null;

  constructor(private readonly database: IDBDatabase) {}

  /**
   * Makes a request with `make` in the transaction under way, or in a new one (a new one always
   * for `strict`: a commit that must be durable). `done` is told the answer, or the error.
   */
  make<T>(make: (stores: Stores) => IDBRequest<T>, done?: (error: Error | null, result?: T) => void, strict = false): void {
    let settle!: () => void;
    this.answered = new Promise((ok) => (settle = ok));
    const fail = (error: Error) => {
      settle();
      done?.(error);
    };
    const issue = (stores: Stores) => {
      const request = make(stores);
      this.unanswered++;
      request.onsuccess = () => {
        this.unanswered--;
        settle();
        done?.(null, request.result);
        this.issueWaiting(stores);
      };
      request.onerror = () => {
        this.unanswered--;
        fail(request.error ?? new Error('IndexedDB request failed'));
      };
    };
    const issueOrFail = (stores: Stores) => {
      try {
        issue(stores);
      } catch (error) {
        fail(error as Error);
      }
    };
    // after a transaction was aborted nothing is stored until the file system has made good
    if (this.failure) return fail(this.failure);
    if (!strict && this.transaction) {
      try {
        issue(storesOf(this.transaction));
        return;
      } catch (error) {
        // a transaction that is open but not active takes requests only when it answers one
        if (!isInactive(error)) return fail(error as Error);
      }
      if (this.unanswered > 0) {
        this.waiting.push({ issue: issueOrFail, fail });
        return;
      }
    }
    try {
      issueOrFail(this.begin(strict ? 'strict' : 'relaxed'));
    } catch (error) {
      fail(error as Error);
    }
  }

  /** A request whose answer is awaited. */
  ask<T>(make: (stores: Stores) => IDBRequest<T>): Promise<T> {
    return new Promise((ok, fail) => this.make(make, (error, result) => (error ? fail(error) : ok(result as T))));
  }

  /** Settles once every request made so far has been answered. */
  stored(): Promise<void> {
    return this.answered;
  }

  /** Resolves once every transaction begun so far has committed; rejects when one was aborted. */
  async committed(): Promise<void> {
    await this.answered;
    await this.ended;
    if (this.failure) throw this.failure;
  }

  clearFailure(): void {
    this.failure = null;
  }

  private issueWaiting(stores: Stores): void {
    const waiting = this.waiting;
    this.waiting = [];
    for (const { issue } of waiting) issue(stores);
  }

  private begin(durability: IDBTransactionDurability): Stores {
    const transaction = this.database.transaction(['blocks', 'metadata'], 'readwrite', { durability });
    this.transaction = transaction;
    this.unanswered = 0;
    this.live.push(transaction);
    const forget = () => {
      if (this.transaction === transaction) this.transaction = null;
      const at = this.live.indexOf(transaction);
      if (at >= 0) this.live.splice(at, 1);
    };
    this.ended = new Promise<void>((ok, fail) => {
      transaction.oncomplete = () => {
        forget();
        ok();
      };
      transaction.onabort = () => {
        // the transactions begun after it would store a commit of pages that are lost: they go too
        for (const later of this.live.splice(this.live.indexOf(transaction) + 1)) {
          try {
            later.abort();
          } catch {
            // it has ended already
          }
        }
        forget();
        const error = transaction.error ?? new Error('IndexedDB transaction aborted');
        this.failure ??= error;
        // requests still waiting for this transaction fail with it
        for (const waiting of this.waiting.splice(0)) waiting.fail(error);
        fail(error);
      };
    });
    this.ended.catch(() => undefined);
    return storesOf(transaction);
  }

  close(): void {
    this.database.close();
  }
}

const isInactive = (error: unknown) => ['TransactionInactiveError', 'InvalidStateError'].includes((error as { name?: string } | null)?.name ?? '');

function storesOf(transaction: IDBTransaction): Stores {
  return (name) => transaction.objectStore(name);
}

/** Opens the database of `name` in the layout the file system keeps (see IdbPageVfs). */
export function openPageDatabase(name: string): Promise<IDBDatabase> {
  return new Promise((ok, fail) => {
    const request = indexedDB.open(name, 6);
    request.onupgradeneeded = (event) => {
      // Chromium says so when it found its store damaged and began it anew
      const loss = event as IDBVersionChangeEvent & { dataLoss?: string; dataLossMessage?: string };
      if (loss.dataLoss && loss.dataLoss !== 'none') console.warn(`IndexedDB lost the stored database (${loss.dataLoss}): ${loss.dataLossMessage ?? ''}`);
      if (event.oldVersion !== 0) {
        request.transaction?.abort();
        return;
      }
      const database = request.result;
      database.createObjectStore('blocks', { keyPath: ['path', 'offset', 'version'] });
      database.createObjectStore('metadata', { keyPath: 'name' });
    };
    request.onsuccess = () => ok(request.result);
    request.onerror = () => fail(request.error ?? new Error(`IndexedDB database ${name} did not open`));
  });
}
