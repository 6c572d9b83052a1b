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
    a.lastSyncedAt?.getTime() === b.lastSyncedAt?.getTime()
  );
}
