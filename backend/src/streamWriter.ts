// Writes one sync stream's JSON lines. A message is written only once the reader has taken the
// one before (so a slow reader holds at most one message here: its buffer), lists of changes go
// out in parts of a bounded size, and a reader whose buffer is full and takes nothing of it for a
// few seconds is cut off. All streams together hold at most TOTAL_UNSENT_BYTES unsent: past
// that, the stream that has taken nothing for longest is cut off at once. Once the socket closes
// every pending and later write fails with StreamClosed, and what it held is given back.
import type { ServerResponse } from 'node:http';
import type { RemoteChange } from '../../web/src/db/remoteChange.ts';
import type { StreamMessage } from '../../web/src/sync/streamMessages.ts';

/** Lines of changes are cut after about this many bytes. */
const PART_BYTES = 1024 * 1024;
/** A reader whose buffer is full and takes nothing of it for this long is cut off. */
export const STALL_MS = 10_000;
/** What the buffers of all streams together may hold. */
export const TOTAL_UNSENT_BYTES = 128 * 1024 * 1024;

/** The streams whose buffers are full, and when each last saw its reader take something. */
const full = new Map<StreamWriter, number>();

/** Cuts off the streams that have taken nothing for longest while the buffers of all hold too much. */
function keepWithinTotal(): void {
  let total = 0;
  for (const stream of full.keys()) total += stream.unsent;
  if (total <= TOTAL_UNSENT_BYTES) return;
  for (const [stream] of [...full].sort((a, b) => a[1] - b[1])) {
    total -= stream.unsent;
    stream.close(true);
    if (total <= TOTAL_UNSENT_BYTES) return;
  }
}

/** The messages that carry a list of changes, and what each holds beside its list. */
type ChangesMessage = Extract<StreamMessage, { changes: RemoteChange[] }>;
type ChangesExtra<T extends ChangesMessage['type']> = Omit<Extract<ChangesMessage, { type: T }>, 'type' | 'changes'>;

export class StreamClosed extends Error {
  constructor() {
    super('The sync stream was closed');
  }
}

export class StreamWriter {
  private readonly abort = new AbortController();
  private lastWrite = Date.now();
  private blocked = false;
  private beat: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly res: ServerResponse,
    private readonly stallMs = STALL_MS,
  ) {
    res.once('close', () => {
      full.delete(this);
      this.abort.abort();
    });
  }

  /** The bytes written that have not reached the socket yet. */
  get unsent(): number {
    return this.res.writableLength;
  }

  /**
   * Sends a heartbeat now, telling the reader its interval, and then whenever the stream has sent
   * nothing for about that long, so that a reader notices a dead link by its silence. A reader
   * that has not taken the last message yet is busy, not cut off: it gets no heartbeat.
   */
  startHeartbeat(intervalMs: number): void {
    void this.send({ type: 'keepalive', heartbeatMs: intervalMs }).catch(() => undefined);
    this.beat = setInterval(() => {
      if (this.signal.aborted || this.blocked || Date.now() - this.lastWrite < intervalMs / 2) return;
      void this.send({ type: 'keepalive' }).catch(() => undefined);
    }, intervalMs / 2);
    this.signal.addEventListener('abort', () => clearInterval(this.beat));
  }

  /** Aborted when the socket closes. */
  get signal(): AbortSignal {
    return this.abort.signal;
  }

  /**
   * Ends the stream. A reader that has not taken what was written (or one pushed out for a newer
   * stream, `at once`) is cut off rather than waited for.
   */
  close(atOnce = false): void {
    clearInterval(this.beat);
    full.delete(this);
    this.abort.abort();
    if (atOnce || this.res.writableNeedDrain) this.res.destroy();
    else this.res.end();
  }

  send(message: StreamMessage): Promise<void> {
    return this.write(JSON.stringify(message) + '\n');
  }

  /**
   * Sends `changes` as messages `{type, changes, ...extra(last)}` of bounded size, where `last`
   * is the index of the last change a message holds. An empty list still sends one message.
   */
  async sendChanges<T extends ChangesMessage['type']>(type: T, changes: readonly RemoteChange[], extra: (last: number) => ChangesExtra<T>): Promise<void> {
    let part: string[] = [];
    let bytes = 0;
    const flush = async (last: number) => {
      const head = JSON.stringify({ type, ...extra(last) });
      await this.write(`${head.slice(0, -1)},"changes":[${part.join(',')}]}\n`);
      part = [];
      bytes = 0;
    };
    for (const [i, change] of changes.entries()) {
      const text = JSON.stringify(change);
      part.push(text);
      bytes += text.length;
      if (bytes >= PART_BYTES && i < changes.length - 1) await flush(i);
    }
    await flush(changes.length - 1);
  }

  private write(line: string): Promise<void> {
    const signal = this.abort.signal;
    if (signal.aborted) return Promise.reject(new StreamClosed());
    this.lastWrite = Date.now();
    if (this.res.write(line)) return Promise.resolve();
    this.blocked = true;
    let taken = Date.now();
    let left = this.unsent;
    full.set(this, taken);
    keepWithinTotal();
    return new Promise((resolve, reject) => {
      const done = (error?: Error) => {
        this.blocked = false;
        full.delete(this);
        clearInterval(watch);
        this.res.off('drain', onDrain);
        signal.removeEventListener('abort', onAbort);
        if (error) reject(error);
        else resolve();
      };
      const onDrain = () => done();
      const onAbort = () => done(new StreamClosed());
      // A reader that takes anything of its buffer is reading, however slowly.
      const watch = setInterval(
        () => {
          const now = Date.now();
          if (this.unsent < left) {
            left = this.unsent;
            taken = now;
            full.set(this, now);
          } else if (now - taken >= this.stallMs) this.res.destroy();
        },
        Math.min(1000, this.stallMs / 4),
      );
      this.res.on('drain', onDrain);
      signal.addEventListener('abort', onAbort);
      if (signal.aborted) onAbort();
    });
  }
}
