// How many sync streams one user holds open at once, across every sync server of the stand-in.
// A new stream beyond the limit closes that user's oldest: a client whose link dropped gets its
// new stream while the old one is still held here, and one user's streams never crowd out others.
import type { StreamWriter } from './streamWriter.ts';

export const STREAMS_PER_USER = 8;

interface Held {
  stream: StreamWriter;
  /** When its request came: the oldest request goes first, whichever stream was ready first. */
  since: number;
}

export class StreamSlots {
  private readonly byUser = new Map<string, Held[]>();

  constructor(private readonly perUser = STREAMS_PER_USER) {}

  /** Counts a new stream of the user, requested at `since`, closing the user's oldest ones beyond the limit. */
  admit(user: string, stream: StreamWriter, since: number): void {
    const held = this.byUser.get(user) ?? [];
    const at = held.findIndex((h) => h.since > since);
    held.splice(at < 0 ? held.length : at, 0, { stream, since });
    this.byUser.set(user, held);
    while (held.length > this.perUser) held.shift()!.stream.close(true);
  }

  release(user: string, stream: StreamWriter): void {
    const held = this.byUser.get(user);
    if (!held) return;
    const at = held.findIndex((h) => h.stream === stream);
    if (at >= 0) held.splice(at, 1);
    if (held.length === 0) this.byUser.delete(user);
  }
}
