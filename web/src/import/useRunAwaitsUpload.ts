// Whether a complete run's changes still wait for upload: read when the run is shown and again
// after the upload queue changes, no more often than once a second (a large upload changes the
// queue with every batch). Undefined until the first read answers, or without a run.
import { useEffect, useState } from 'react';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { UPLOAD_QUEUE } from '../sync/queries';
import { runAwaitsUpload } from './queries';

const QUIET_MS = 1000;

export function useRunAwaitsUpload(runId: string | undefined): boolean | undefined {
  const database = useSyncDatabase();
  const [answer, setAnswer] = useState<{ runId: string; waits: boolean } | null>(null);
  useEffect(() => {
    if (!runId) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      timer = undefined;
      runAwaitsUpload(database, runId).then(
        (waits) => live && setAnswer({ runId, waits }),
        (failure: unknown) => console.error('Failed to read whether a run waits for upload:', failure instanceof Error ? failure.message : failure),
      );
    };
    ask();
    const stop = database.onTablesChanged((tables) => {
      if (tables.has(UPLOAD_QUEUE) && timer === undefined) timer = setTimeout(ask, QUIET_MS);
    });
    return () => {
      live = false;
      clearTimeout(timer);
      stop();
    };
  }, [database, runId]);
  return runId && answer?.runId === runId ? answer.waits : undefined;
}
