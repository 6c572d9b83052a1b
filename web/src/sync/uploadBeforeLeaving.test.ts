import { beforeEach, expect, test } from 'vitest';
import { initialSyncStatus, type SyncStatus } from './syncStatus';
import { useSessionProblem } from './sessionProblem';
import { STOPPED_REASON, UNREACHABLE_REASON, stalledReason, uploadBeforeLeaving } from './uploadBeforeLeaving';

/** A replica whose queue holds `counts` in turn (the last one stays), with the given status and head. */
function replica(counts: number[], status: Partial<SyncStatus>, refused = false) {
  let read = 0;
  return {
    getAll: async () => [{ n: counts[Math.min(read++, counts.length - 1)] }],
    nextTransactionHead: async () => ({ transactionId: 1, firstEntry: 1, refused }),
    currentStatus: { ...initialSyncStatus, ...status },
  } as never;
}

const FAST = { pollMs: 1, unreachableMs: 20, stalledMs: 1000 };
beforeEach(() => useSessionProblem.setState({ problem: null }));

test('waits while the changes go, reporting each count, and ends when none is left', async () => {
  const seen: number[] = [];
  expect(await uploadBeforeLeaving(replica([5, 3, 3, 0], { connected: true }), (n) => seen.push(n), undefined, FAST)).toEqual({ left: 0 });
  expect(seen).toEqual([5, 3, 3, 0]);
});

test.each([
  [
    'the backend refuses the oldest upload',
    replica([4], { connected: true, error: 'null value in column "name"' }, true),
    null,
    'The backend refused an upload: null value in column "name"',
  ],
  ['the backend stays out of reach', replica([4], { connected: false }), null, UNREACHABLE_REASON],
  ['the session was ended', replica([4], { connected: false }), 'Signed out: Invalid Refresh Token', 'Signed out: Invalid Refresh Token'],
])('ends with the count left when %s', async (_, database, problem, reason) => {
  useSessionProblem.setState({ problem });
  expect(await uploadBeforeLeaving(database, () => {}, undefined, FAST)).toEqual({ left: 4, reason });
});

test('a backend that seems reachable but takes none of the changes for a while ends the wait', async () => {
  expect(await uploadBeforeLeaving(replica([6], { connected: true, uploading: true }), () => {}, undefined, { ...FAST, stalledMs: 30 })).toEqual({
    left: 6,
    reason: stalledReason(30),
  });
});

test('an upload under way is waited for even while the stream is down, and stopping ends the wait', async () => {
  const stop = new AbortController();
  const waiting = uploadBeforeLeaving(replica([7], { connected: false, uploading: true }), () => {}, stop.signal, FAST);
  await new Promise((r) => setTimeout(r, 60));
  stop.abort();
  expect(await waiting).toEqual({ left: 7, reason: STOPPED_REASON });
});

test("a large transaction's changes count down as its batches go, though they leave the queue only at its end, and the wait is not stalled", async () => {
  // twelve changes in one transaction, sent two a read: all the while the queue holds twelve
  let sent = 0;
  const database = {
    getAll: async () => {
      sent += 2;
      return sent > 12 ? [{ n: 0, t: 0 }] : [{ n: 12, t: 12 }];
    },
    nextTransactionHead: async () => ({ transactionId: 9, firstEntry: 1, refused: false }),
    get currentStatus(): SyncStatus {
      return { ...initialSyncStatus, connected: true, uploading: true, uploadProgress: { transactionId: 9, sent: Math.min(sent, 12) } };
    },
  } as never;
  const seen: number[] = [];
  expect(await uploadBeforeLeaving(database, (n) => seen.push(n), undefined, { pollMs: 50, unreachableMs: 10_000, stalledMs: 150 })).toEqual({ left: 0 });
  // the last batch gone, the wait goes on until the backend has committed the transaction
  expect(seen).toEqual([10, 8, 6, 4, 2, 0, 0]);
});

test('stopped in the middle of a large transaction, all of its changes count as not uploaded: none is until it commits', async () => {
  const stop = new AbortController();
  const database = {
    getAll: async () => [{ n: 12, t: 12 }],
    nextTransactionHead: async () => ({ transactionId: 9, firstEntry: 1, refused: false }),
    currentStatus: { ...initialSyncStatus, connected: true, uploading: true, uploadProgress: { transactionId: 9, sent: 8 } },
  } as never;
  const seen: number[] = [];
  const waiting = uploadBeforeLeaving(database, (n) => seen.push(n), stop.signal, FAST);
  await new Promise((r) => setTimeout(r, 30));
  stop.abort();
  expect(await waiting).toEqual({ left: 12, reason: STOPPED_REASON });
  expect(seen.at(-1)).toBe(4);
});

test('every batch sent but the transaction not yet committed: the wait goes on, and a backend that stalls there ends it with all of them left', async () => {
  const database = {
    getAll: async () => [{ n: 12, t: 12 }],
    nextTransactionHead: async () => ({ transactionId: 9, firstEntry: 1, refused: false }),
    currentStatus: { ...initialSyncStatus, connected: true, uploading: true, uploadProgress: { transactionId: 9, sent: 12 } },
  } as never;
  expect(await uploadBeforeLeaving(database, () => {}, undefined, { ...FAST, stalledMs: 30 })).toEqual({ left: 12, reason: stalledReason(30) });
});
