// How many local changes wait for upload, while `active`: read at once, then again as the upload
// queue changes, at most once every READ_EVERY_MS however often it changes (a large upload
// changes it with every batch) and never two reads at a time. Null until the first read answers.
// The changes of the transaction under upload leave the queue only once all of it is uploaded:
// those `progress` says have gone already are not counted, so the count falls batch by batch.
import { useEffect, useState } from 'react';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { UPLOAD_QUEUE, pendingChangeCounts } from '../sync/queries';
import { changesLeft, type QueueCounts, type UploadProgress } from '../sync/syncStatus';

export const READ_EVERY_MS = 1000;

export function usePendingChangeCount(active: boolean, progress?: UploadProgress): number | null {
  const database = useSyncDatabase();
  const [counts, setCounts] = useState<QueueCounts | null>(null);
  const transactionId = progress?.transactionId ?? -1;
  useEffect(() => {
    if (!active) {
      setCounts(null);
      return;
    }
    let stopped = false;
    let reading = false;
    let again = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () => {
      timer = undefined;
      reading = true;
      again = false;
      void pendingChangeCounts(database, transactionId)
        .then(
          (n) => !stopped && setCounts({ ...n, transactionId }),
          (failure: unknown) => console.error('Failed to count the changes waiting for upload:', failure instanceof Error ? failure.message : failure),
        )
        .finally(() => {
          reading = false;
          if (again && !stopped) schedule();
        });
    };
    const schedule = () => {
      if (reading) again = true;
      else if (timer === undefined) timer = setTimeout(read, READ_EVERY_MS);
    };
    read();
    const stop = database.onTablesChanged((tables) => tables.has(UPLOAD_QUEUE) && schedule());
    return () => {
      stopped = true;
      clearTimeout(timer);
      stop();
    };
  }, [database, active, transactionId]);
  return counts === null ? null : changesLeft(counts, progress);
}
