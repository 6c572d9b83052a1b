// The stream protocol between the sync client and the sync servers: the client POSTs its last
// position to /sync/stream and reads one JSON message a line.
import type { RemoteChange } from '../db/remoteChange';

export const STREAM_PATH = '/sync/stream';

export interface StreamRequest {
  /** Position after the last change the client applied; null asks for a full synchronisation. */
  position: string | null;
  /**
   * With a null position: the `cursor` of the last rows message the client applied of a full
   * synchronisation it has not finished, which the server continues after that message.
   */
  resume?: string;
}

export type StreamMessage =
  /**
   * Rows of a full synchronisation, sent for a null position or one older than the server's
   * compacted log; the first batch (empty for an empty organisation) replaces the local data.
   */
  | {
      type: 'rows';
      changes: RemoteChange[];
      /**
       * Where the full synchronisation stands after this message, in the server's own terms (its
       * start position, the table and the last row sent); the client hands it back as `resume`.
       */
      cursor?: string;
      /**
       * The message continues the full synchronisation the request's `resume` named: the rows of
       * the earlier messages stand. A server that cannot continue it (its log no longer reaches
       * back to that synchronisation's start) starts a new one, whose messages lack this mark.
       */
      resumed?: boolean;
    }
  /** Changes from the change log, up to and including `position`. */
  | { type: 'changes'; changes: RemoteChange[]; position: string }
  /** Everything up to `position` has been sent; after a full synchronisation this completes it. */
  | { type: 'checkpoint'; position: string }
  /** Sent at the start of a stream and whenever it has been idle for `heartbeatMs`. */
  | { type: 'keepalive'; heartbeatMs?: number };

/** The server's heartbeat until it tells its own; a stream silent for this many beats is dead. */
export const DEFAULT_HEARTBEAT_MS = 15_000;
export const MISSED_BEATS = 3;

/** Told when the reader waits for data and when data came: a watchdog of silence. */
export interface ReadWatch {
  waiting(): void;
  heard(): void;
}

/** Splits a byte stream into its JSON lines. */
export async function* readLines(body: ReadableStream<Uint8Array>, signal?: AbortSignal, watch?: ReadWatch): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  const onAbort = () => void reader.cancel().catch(() => undefined);
  signal?.addEventListener('abort', onAbort);
  try {
    for (;;) {
      watch?.waiting();
      const { value, done } = await reader.read().finally(() => watch?.heard());
      if (done) break;
      buffered += decoder.decode(value, { stream: true });
      let newline: number;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, newline).trim();
        buffered = buffered.slice(newline + 1);
        if (line) yield line;
      }
    }
    const rest = (buffered + decoder.decode()).trim();
    if (rest) yield rest;
  } finally {
    signal?.removeEventListener('abort', onAbort);
    reader.releaseLock();
  }
}

/**
 * Reads up to `limit` items ahead of the consumer, so the next messages arrive while the current
 * one is applied: server and client work at the same time instead of taking turns.
 */
export async function* readAhead<T>(source: AsyncIterable<T>, limit: number): AsyncGenerator<T> {
  const iterator = source[Symbol.asyncIterator]();
  const buffered: Promise<IteratorResult<T>>[] = [];
  const fill = () => {
    while (buffered.length < limit) {
      const next = iterator.next();
      next.catch(() => undefined); // seen when its turn comes
      buffered.push(next);
    }
  };
  try {
    for (;;) {
      fill();
      const result = await buffered.shift()!;
      if (result.done) return;
      yield result.value;
    }
  } finally {
    // Not awaited: a read under way ends when the caller aborts the stream.
    void iterator.return?.(undefined)?.catch(() => undefined);
  }
}

/**
 * As `readAhead`, in groups: each group is the next item and those read ahead after it that have
 * already arrived, at most `limit` in all, so that a consumer slower than its source can take
 * several items in one go. While the consumer handles a group, `limit` more are read ahead.
 */
export async function* readAheadInGroups<T>(source: AsyncIterable<T>, limit: number): AsyncGenerator<T[]> {
  const iterator = source[Symbol.asyncIterator]();
  const buffered: { next: Promise<IteratorResult<T>>; arrived?: IteratorResult<T> }[] = [];
  const fill = () => {
    while (buffered.length < limit) {
      const slot: (typeof buffered)[number] = { next: iterator.next() };
      slot.next.then(
        (result) => (slot.arrived = result),
        () => undefined, // seen when its turn comes
      );
      buffered.push(slot);
    }
  };
  try {
    for (;;) {
      fill();
      const first = await buffered.shift()!.next;
      if (first.done) return;
      const group = [first.value];
      while (group.length < limit && buffered[0]?.arrived?.done === false) group.push(buffered.shift()!.arrived!.value as T);
      // read ahead again while the consumer handles the group: what comes meanwhile is the next
      fill();
      yield group;
    }
  } finally {
    // Not awaited: a read under way ends when the caller aborts the stream.
    void iterator.return?.(undefined)?.catch(() => undefined);
  }
}
