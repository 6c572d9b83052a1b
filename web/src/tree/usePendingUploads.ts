// Whether local changes wait in the upload queue, following the queue as it fills and empties.
import { useEffect, useState } from 'react';
import { useSyncDatabase } from '../sync/DatabaseContext';

const UPLOAD_QUEUE = 'ps_crud';

export function usePendingUploads(): boolean {
  const database = useSyncDatabase();
  const [pending, setPending] = useState(false);
  useEffect(() => {
    let stopped = false;
    // the reads take their turns on the database, so the last one answers last
    const read = () =>
      void database.hasPendingUploads().then(
        (next) => !stopped && setPending(next),
        (failure: unknown) => console.error('Failed to read the upload queue:', failure instanceof Error ? failure.message : failure),
      );
    read();
    const stop = database.onTablesChanged((tables) => tables.has(UPLOAD_QUEUE) && read());
    return () => {
      stopped = true;
      stop();
    };
  }, [database]);
  return pending;
}
