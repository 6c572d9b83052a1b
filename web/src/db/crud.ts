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
  /**
   * Moves this transaction from the upload queue to the refused uploads with the backend's
   * message; its rows take the server's state, given in `serverRows` (rows the server lacks are
   * left out of it).
   */
  refuse(message: string, serverRows: readonly RemoteRow[]): Promise<void>;
}

/** A row as the server holds it. */
export interface RemoteRow {
  readonly table: string;
  readonly id: string;
  readonly data: Record<string, unknown>;
}
