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
  readonly crud: CrudEntry[];
  /** Removes this transaction's entries from the upload queue. */
  complete(): Promise<void>;
}
