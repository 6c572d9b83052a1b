// Before a sign-out or a reset erases the local data, the changes that wait are uploaded while
// the backend answers. It ends when none wait, or with how many are left and why, once the
// backend is out of reach for a while, refuses the oldest upload, or the user stops waiting.
import type { LocalReplica } from './localReplica';
import { pendingChangeCounts } from './queries';
import { changesLeft } from './syncStatus';
import { useSessionProblem } from './sessionProblem';

export interface LeavingTimings {
  /** How often the queue is read. */
  pollMs: number;
  /** How long the sync client may be out of touch with the backend (reconnecting) before it counts as unreachable. */
  unreachableMs: number;
  /** How long the backend may take none of the changes, though it seems reachable. */
  stalledMs: number;
}

export const LEAVING_TIMINGS: LeavingTimings = { pollMs: 250, unreachableMs: 8000, stalledMs: 30_000 };

export const UNREACHABLE_REASON = 'The backend cannot be reached.';
export const STOPPED_REASON = 'The upload was stopped.';
export const stalledReason = (ms: number) => `The backend has taken none of them for ${Math.round(ms / 1000)} s.`;

export type LeavingOutcome = { left: 0 } | { left: number; reason: string };

type Replica = Pick<LocalReplica, 'getAll' | 'nextTransactionHead' | 'currentStatus'>;

const pause = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    });
  });

export async function uploadBeforeLeaving(
  database: Replica,
  onProgress: (waiting: number) => void,
  signal?: AbortSignal,
  timings: LeavingTimings = LEAVING_TIMINGS,
): Promise<LeavingOutcome> {
  let outOfTouchSince: number | null = null;
  let last = { waiting: -1, at: Date.now() };
  for (;;) {
    const transactionId = database.currentStatus.uploadProgress?.transactionId ?? -1;
    const counts = { ...(await pendingChangeCounts(database, transactionId)), transactionId };
    // What is shown falls as the batches of the transaction under way go; until the backend has
    // committed it none of its changes is uploaded, so the wait ends, and counts what is left, by the queue.
    const waiting = changesLeft(counts, database.currentStatus.uploadProgress);
    const left = counts.all;
    onProgress(waiting);
    if (left === 0) return { left: 0 };
    if (waiting !== last.waiting) last = { waiting, at: Date.now() };
    if (signal?.aborted) return { left, reason: STOPPED_REASON };
    const head = await database.nextTransactionHead();
    const status = database.currentStatus;
    if (head?.refused) return { left, reason: status.error ? `The backend refused an upload: ${status.error}` : 'The backend refused an upload.' };
    // a browser view that knows it has no network is out of touch, whatever the stream last said
    const offline = typeof navigator !== 'undefined' && navigator.onLine === false;
    if ((status.connected || status.uploading) && !offline) {
      outOfTouchSince = null;
      if (Date.now() - last.at >= timings.stalledMs) return { left, reason: stalledReason(timings.stalledMs) };
    } else {
      outOfTouchSince ??= Date.now();
      const problem = useSessionProblem.getState().problem;
      if (problem) return { left, reason: problem };
      if (Date.now() - outOfTouchSince >= timings.unreachableMs) return { left, reason: UNREACHABLE_REASON };
    }
    await pause(timings.pollMs, signal);
  }
}
