// A stream is given up when it stays silent for a few heartbeats: no answer to its request, or no
// data while it waits for some. The next attempt resumes where it stood.
import { DEFAULT_HEARTBEAT_MS, MISSED_BEATS, type ReadWatch } from './protocol';

export class SilenceWatch implements ReadWatch {
  /** Aborted to give the stream up, on silence or when its caller ends it. */
  readonly link = new AbortController();
  private limit = DEFAULT_HEARTBEAT_MS * MISSED_BEATS;
  private silent = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  /** The server told its heartbeat: silence counts in its beats from now on. */
  heartbeat(ms: number): void {
    this.limit = ms * MISSED_BEATS;
  }

  waiting(): void {
    this.timer = setTimeout(() => {
      this.silent = true;
      this.link.abort();
    }, this.limit);
  }

  heard(): void {
    clearTimeout(this.timer);
  }

  /** What to report for a stream that failed with `error`: its silence, when that ended it. */
  failure(error: unknown, aborted: boolean): unknown {
    return this.silent && !aborted ? new Error(`The sync stream was silent for ${this.limit} ms`, { cause: error }) : error;
  }
}
