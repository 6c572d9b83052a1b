// What the sync client reports about itself.

export interface SyncStatus {
  readonly connected: boolean;
  readonly connecting: boolean;
  readonly uploading: boolean;
  readonly downloading: boolean;
  readonly lastSyncedAt?: Date;
  readonly hasSynced: boolean;
  /** The backend's message for the latest upload it refused for good. */
  readonly error?: string;
  /** The upload under way: its transaction and how many of its changes have gone so far. */
  readonly uploadProgress?: UploadProgress;
}

export interface UploadProgress {
  readonly transactionId: number;
  readonly sent: number;
}

/** The upload queue's entries, and how many of them are of transaction `transactionId`. */
export interface QueueCounts {
  all: number;
  ofTransaction: number;
  transactionId: number;
}

/**
 * The changes still to upload: the queue's, less those of the transaction under way that have
 * gone already (a transaction's entries leave the queue only once all of it is uploaded).
 */
export function changesLeft(counts: QueueCounts, progress: UploadProgress | undefined): number {
  const sent = progress && progress.transactionId === counts.transactionId ? Math.min(progress.sent, counts.ofTransaction) : 0;
  return counts.all - sent;
}

export const initialSyncStatus: SyncStatus = {
  connected: false,
  connecting: false,
  uploading: false,
  downloading: false,
  hasSynced: false,
};

export type SyncStatusListener = (status: SyncStatus) => void;

export function sameStatus(a: SyncStatus, b: SyncStatus): boolean {
  return (
    a.connected === b.connected &&
    a.connecting === b.connecting &&
    a.uploading === b.uploading &&
    a.downloading === b.downloading &&
    a.hasSynced === b.hasSynced &&
    a.error === b.error &&
    a.uploadProgress?.transactionId === b.uploadProgress?.transactionId &&
    a.uploadProgress?.sent === b.uploadProgress?.sent &&
    a.lastSyncedAt?.getTime() === b.lastSyncedAt?.getTime()
  );
}
