// Whether the local data is synchronising and whether the sync service is reachable.
import { CheckCircle2, Cloud, CloudOff, CloudUpload, Loader2 } from 'lucide-react';
import { useSyncStatus } from '../sync/useSyncStatus';
import { useSidebarExpanded } from '../ui/Sidebar';
import { usePendingUploads } from './usePendingUploads';

function Line({ icon, text }: { icon: React.ReactNode; text: string }) {
  const expanded = useSidebarExpanded();
  return (
    <div className="flex h-8 items-center gap-2 px-2 text-sm [&_svg]:size-4 [&_svg]:shrink-0" title={expanded ? undefined : text}>
      {icon}
      {expanded && <span>{text}</span>}
    </div>
  );
}

export const WAITING_FOR_UPLOAD = 'Waiting to upload';

/** "Synced" only when nothing is under way and no local change waits for upload. */
export function SyncIndicator() {
  const { isSyncing } = useSyncStatus();
  const pending = usePendingUploads();
  if (isSyncing) return <Line icon={<Loader2 className="animate-spin text-sky-500" aria-label="syncing" />} text="Syncing..." />;
  if (pending) return <Line icon={<CloudUpload className="text-amber-500" aria-label="waiting to upload" />} text={WAITING_FOR_UPLOAD} />;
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
