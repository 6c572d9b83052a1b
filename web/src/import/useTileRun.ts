// What a tile knows of its runs: the newest (which its face follows), the newest complete one
// (whose data it still opens after a failed import), whether the run's changes still wait for
// upload, and whether a sequencing run classified anything.
import { useEffect } from 'react';
import type { QueryLayer } from '../db/query';
import { DataType, ProcessingState, type DataType as DataTypeValue } from '../db/schema/enums';
import { useQuery } from '../sync/useQuery';
import { useFinishedRunsStore } from './finishedRunsStore';
import { newestCompleteRunQuery, newestRunQuery, runClassifiedQuery } from './queries';
import { useRunAwaitsUpload } from './useRunAwaitsUpload';

export interface RunRow {
  id: string;
  processing_state: string;
  status_message: string | null;
  progress_percentage: number | null;
}

export interface TileRun {
  /** The newest run, as the tile shows it: complete once it was seen complete. */
  run: RunRow | undefined;
  /** The newest complete run. */
  lastComplete: RunRow | undefined;
  /** For a complete run: whether its changes still wait for upload (undefined until known). */
  awaitsUpload: boolean | undefined;
  /** For a complete sequencing run: whether any read was put under a taxon (undefined until known). */
  classified: boolean | undefined;
}

const asComplete = (run: RunRow): RunRow => ({ ...run, processing_state: ProcessingState.Complete, progress_percentage: 100 });

export function useTileRun(q: QueryLayer, sampleId: string, dataType: DataTypeValue): TileRun {
  const newest = useQuery<RunRow>(newestRunQuery(q, sampleId, dataType)).data[0];
  const complete = useQuery<RunRow>(newestCompleteRunQuery(q, sampleId, dataType)).data[0];
  const finishedIds = useFinishedRunsStore((s) => s.ids);
  const finished = useFinishedRunsStore((s) => s.finished);
  useEffect(() => {
    if (complete) finished(complete.id);
  }, [complete, finished]);

  const newestDone = newest !== undefined && (newest.processing_state === ProcessingState.Complete || finishedIds.has(newest.id));
  const run = newest && newestDone ? asComplete(newest) : newest;
  const lastComplete = newestDone ? run : complete;
  const doneId = newestDone ? newest.id : '';
  const awaitsUpload = useRunAwaitsUpload(newestDone ? newest.id : undefined);
  const isSequence = newestDone && dataType === DataType.Sequence;
  const classifiedRows = useQuery<{ id: string }>(runClassifiedQuery(q, isSequence ? doneId : ''));
  return {
    run,
    lastComplete,
    awaitsUpload,
    classified: isSequence && !classifiedRows.isLoading ? classifiedRows.data.length > 0 : undefined,
  };
}
