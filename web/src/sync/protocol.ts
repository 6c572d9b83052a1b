// The stream protocol between the sync client and the sync servers: the client POSTs its last
// position to /sync/stream and reads one JSON message a line (the messages: streamMessages.ts).

export const STREAM_PATH = '/sync/stream';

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
