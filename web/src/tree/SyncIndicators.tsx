// Whether the local data is synchronising and whether the sync service is reachable.
import { CheckCircle2, Cloud, CloudDownload, CloudOff, CloudUpload, Loader2 } from 'lucide-react';
import { useSyncStatus } from '../sync/useSyncStatus';
import { useSidebarExpanded } from '../ui/Sidebar';
import { usePendingChangeCount } from './usePendingChangeCount';
import { usePendingUploads } from './usePendingUploads';

/** `detail`: a muted second part of the line, such as the changes still to upload. */
function Line({ icon, text, detail }: { icon: React.ReactNode; text: string; detail?: string }) {
  const expanded = useSidebarExpanded();
  return (
    <div className="flex h-8 items-center gap-2 px-2 text-sm [&_svg]:size-4 [&_svg]:shrink-0" title={expanded ? undefined : detail ? `${text} ${detail}` : text}>
      {icon}
      {expanded && <span className="shrink-0">{text}</span>}
      {expanded && detail && <span className="min-w-0 truncate text-xs tabular-nums text-muted-foreground">{detail}</span>}
    </div>
  );
}

export const WAITING_FOR_UPLOAD = 'Waiting to upload';

const count = new Intl.NumberFormat('en-US');

/** "1 change to upload", "12,345 changes to upload" */
export const changesToUploadText = (n: number) => `${count.format(n)} ${n === 1 ? 'change' : 'changes'} to upload`;

export const NOT_SYNCED_YET = 'Not synced yet';

/**
 * "Synced" only when nothing is under way, no local change waits for upload and a full
 * synchronisation has put the backend's rows in place; until then "Syncing..." while the backend
 * can be reached, else "Not synced yet".
 */
export function SyncIndicator() {
  const { isSyncing, isOnline, hasSynced, uploadProgress } = useSyncStatus();
  const pending = usePendingUploads();
  const waiting = usePendingChangeCount(isSyncing, uploadProgress);
  if (isSyncing || (!hasSynced && isOnline)) {
    const detail = waiting ? changesToUploadText(waiting) : undefined;
    return <Line icon={<Loader2 className="animate-spin text-sky-500" aria-label="syncing" />} text="Syncing..." detail={detail} />;
  }
  if (pending) return <Line icon={<CloudUpload className="text-amber-500" aria-label="waiting to upload" />} text={WAITING_FOR_UPLOAD} />;
  if (!hasSynced) return <Line icon={<CloudDownload className="text-muted-foreground" aria-label="not synced yet" />} text={NOT_SYNCED_YET} />;
  return <Line icon={<CheckCircle2 className="text-emerald-500" aria-label="synced" />} text="Synced" />;
}

export function OnlineIndicator() {
  const { isOnline } = useSyncStatus();
  return isOnline ? (
    <Line icon={<Cloud className="text-emerald-500" aria-label="online" />} text="Online" />
  ) : (
    <Line icon={<CloudOff className="text-red-500" aria-label="offline" />} text="Offline" />
  );
}
