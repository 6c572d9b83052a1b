// Fair shares of a pool of PostgreSQL connections between organisations. Work runs at once while
// the pool has room and its organisation holds less than its share; otherwise it waits in its
// organisation's queue, and a freed connection goes to the organisations that wait in turn. One
// organisation's load (many streams, large writes) therefore never holds back another's reads
// by more than the work already running. Written here because the pool queues every request in
// one line, first come first served.

export class FairShares {
  private running = 0;
  private readonly held = new Map<string, number>();
  /** The organisations that wait, in the order they are served; each with its queue. */
  private readonly waiting = new Map<string, (() => void)[]>();

  /**
   * `capacity` pieces of work at once in all, `perOwner` at most of one organisation (by default
   * half of the capacity, so that there is always room for another).
   */
  constructor(
    private readonly capacity: number,
    private readonly perOwner = Math.max(1, Math.floor(capacity / 2)),
  ) {}

  async run<T>(owner: string, work: () => Promise<T>): Promise<T> {
    if (!this.mayStart(owner)) await new Promise<void>((start) => this.enqueue(owner, start));
    else this.take(owner);
    try {
      return await work();
    } finally {
      this.release(owner);
    }
  }

  private mayStart(owner: string): boolean {
    return this.running < this.capacity && (this.held.get(owner) ?? 0) < this.perOwner && !this.waiting.has(owner);
  }

  private take(owner: string): void {
    this.running++;
    this.held.set(owner, (this.held.get(owner) ?? 0) + 1);
  }

  private enqueue(owner: string, start: () => void): void {
    const queue = this.waiting.get(owner);
    if (queue) queue.push(start);
    else this.waiting.set(owner, [start]);
  }

  private release(owner: string): void {
    this.running--;
    const left = (this.held.get(owner) ?? 1) - 1;
    if (left === 0) this.held.delete(owner);
    else this.held.set(owner, left);
    this.startWaiting();
  }

  /** Starts waiting work while there is room: the first organisation in turn below its share, which then goes to the back. */
  private startWaiting(): void {
    while (this.running < this.capacity) {
      const next = [...this.waiting.keys()].find((owner) => (this.held.get(owner) ?? 0) < this.perOwner);
      if (next === undefined) return;
      const queue = this.waiting.get(next)!;
      const start = queue.shift()!;
      this.waiting.delete(next);
      if (queue.length > 0) this.waiting.set(next, queue);
      this.take(next);
      start();
    }
  }
}

/** The organisation whose share a caller's work counts against: its organisation, else the user, else the anonymous callers together. */
export function shareOwner(claims: Record<string, unknown> | null): string {
  if (typeof claims?.user_org === 'string') return `org:${claims.user_org}`;
  if (typeof claims?.sub === 'string') return `user:${claims.sub}`;
  return 'anonymous';
}
