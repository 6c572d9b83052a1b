// Writes one sync stream's JSON lines. A message is written only once the reader has taken the
// one before (so a slow reader holds at most one message here), lists of changes go out in
// parts of a bounded size, and a reader that takes nothing for too long is cut off. Once the
// socket closes every pending and later write fails with StreamClosed.
import type { ServerResponse } from 'node:http';

/** Lines of changes are cut after about this many bytes. */
const PART_BYTES = 1024 * 1024;
/** A reader that takes nothing for this long is cut off. */
const STALL_MS = 60_000;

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

  constructor(private readonly res: ServerResponse) {
    res.once('close', () => this.abort.abort());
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
    this.abort.abort();
    if (atOnce || this.res.writableNeedDrain) this.res.destroy();
    else this.res.end();
  }

  send(message: unknown): Promise<void> {
    return this.write(JSON.stringify(message) + '\n');
  }

  /**
   * Sends `changes` as messages `{type, changes, ...extra(last)}` of bounded size, where `last`
   * is the index of the last change a message holds. An empty list still sends one message.
   */
  async sendChanges(type: string, changes: unknown[], extra: (last: number) => Record<string, unknown> = () => ({})): Promise<void> {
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
    return new Promise((resolve, reject) => {
      const done = (error?: Error) => {
        this.blocked = false;
        clearTimeout(timer);
        this.res.off('drain', onDrain);
        signal.removeEventListener('abort', onAbort);
        if (error) reject(error);
        else resolve();
      };
      const onDrain = () => done();
      const onAbort = () => done(new StreamClosed());
      const timer = setTimeout(() => this.res.destroy(), STALL_MS);
      this.res.on('drain', onDrain);
      signal.addEventListener('abort', onAbort);
    });
  }
}
