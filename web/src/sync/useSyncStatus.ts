// The state of synchronisation for components; redraws on every status change of the sync client.
import { formatDistanceToNow } from 'date-fns';
import { useEffect, useState } from 'react';
import { useSyncDatabase } from './DatabaseContext';
import type { SyncStatus, UploadProgress } from './syncStatus';

export interface SyncStatusView {
  isOnline: boolean;
  isSyncing: boolean;
  /** The backend's message for the latest refused upload, or null. */
  error: string | null;
  connectionStatus: 'syncing' | 'connected' | 'offline';
  lastSyncTime?: Date;
  lastSyncFormatted: string;
  hasSynced: boolean;
  needsSync: boolean;
  /** The upload under way and how far it has gone. */
  uploadProgress?: UploadProgress;
}

export function syncStatusView(status: SyncStatus): SyncStatusView {
  const isSyncing = status.uploading || status.downloading;
  const isOnline = status.connected || isSyncing;
  return {
    isOnline,
    isSyncing,
    error: status.error ?? null,
    connectionStatus: isOnline ? (isSyncing ? 'syncing' : 'connected') : 'offline',
    ...(status.lastSyncedAt ? { lastSyncTime: status.lastSyncedAt } : {}),
    lastSyncFormatted: status.lastSyncedAt ? formatDistanceToNow(status.lastSyncedAt, { addSuffix: true }) : 'Never',
    hasSynced: status.hasSynced,
    needsSync: isOnline && !status.hasSynced,
    ...(status.uploadProgress ? { uploadProgress: status.uploadProgress } : {}),
  };
}

export function useSyncStatus(): SyncStatusView {
  const database = useSyncDatabase();
  const [status, setStatus] = useState<SyncStatus>(database.currentStatus);
  useEffect(() => {
    setStatus(database.currentStatus);
    return database.registerListener(setStatus);
  }, [database]);
  return syncStatusView(status);
}
