// The upload queue's entries as the connector sees them.

export type CrudOperation = 'PUT' | 'PATCH' | 'DELETE';

export interface CrudEntry {
  /** Position in the upload queue. */
  readonly clientId: number;
  readonly transactionId: number;
  readonly table: string;
  readonly op: CrudOperation;
  readonly id: string;
  readonly opData?: Record<string, unknown>;
}

export interface CrudTransaction {
  readonly transactionId: number;
  /**
   * The entries in the order of upload: table and operation at a time, in the order of their
   * first entries, each in the order written; cut into batches of at most `batchSize` entries
   * and `maxBytes` of JSON records (the entry's values with its id). The queue is read a page at
   * a time, so other work of the database goes on between batches.
   */
  batches(batchSize: number, maxBytes: number): AsyncGenerator<CrudEntry[]>;
  /** Every entry, in the order written. */
  entries(): Promise<CrudEntry[]>;
  /** The backend's message when this transaction was refused and waits for the researcher. */
  readonly refused?: string;
  /** Removes this transaction's entries from the upload queue. */
  complete(): Promise<void>;
  /**
   * Removes this transaction's entries from the upload queue although the backend left some of
   * them (`undone`) undone: their rows take the server's state, given in `serverRows` (rows the
   * server lacks are left out of it and removed here), and the researcher is told `message`.
   */
  takeBack(message: string, undone: readonly CrudEntry[], serverRows: readonly RemoteRow[]): Promise<void>;
  /**
   * Keeps this transaction first in the upload queue, with the user's rows as they are, until
   * the researcher sends it again or discards it; the researcher is told `message`.
   */
  refuse(message: string): Promise<void>;
}

export interface RowKey {
  readonly table: string;
  readonly id: string;
}

/** A row as the server holds it. */
export interface RemoteRow extends RowKey {
  readonly data: Record<string, unknown>;
}

/** How many changes of one kind to one table a notice is about. */
export interface ChangeCount {
  readonly table: string;
  readonly op: CrudOperation;
  readonly count: number;
}

/** What the researcher is told about an upload. */
export interface UploadNotice {
  readonly id: number;
  /** 'refused': waits to be sent again or discarded; 'taken_back': the rows took the server's state. */
  readonly kind: 'refused' | 'taken_back';
  readonly transactionId: number;
  readonly message: string;
  readonly changes: readonly ChangeCount[];
  readonly noticedAt: string;
}

/** The changes of a list of entries, counted by table and operation in the order they first come. */
export function countChanges(entries: readonly { table: string; op: CrudOperation }[]): ChangeCount[] {
  const counts = new Map<string, { table: string; op: CrudOperation; count: number }>();
  for (const { table, op } of entries) {
    const key = `${table}-${op}`;
    const count = counts.get(key);
    if (count) count.count++;
    else counts.set(key, { table, op, count: 1 });
  }
  return [...counts.values()];
}
