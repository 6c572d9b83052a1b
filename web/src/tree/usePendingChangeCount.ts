// How many local changes wait for upload, while `active`: read at once, then again as the upload
// queue changes, at most once every READ_EVERY_MS however often it changes (a large upload
// changes it with every batch) and never two reads at a time. Null until the first read answers.
import { useEffect, useState } from 'react';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { UPLOAD_QUEUE, pendingChangeCount } from '../sync/queries';

export const READ_EVERY_MS = 1000;

export function usePendingChangeCount(active: boolean): number | null {
  const database = useSyncDatabase();
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => {
    if (!active) {
      setCount(null);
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
      void pendingChangeCount(database)
        .then(
          (n) => !stopped && setCount(n),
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
  }, [database, active]);
  return count;
}
