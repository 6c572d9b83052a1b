// Counts failures per key in a fixed window; a key with too many is refused until its window ends.
export class FailureLimit {
  private readonly windows = new Map<string, { count: number; endsAt: number }>();
  private nextSweep = 0;

  constructor(
    private readonly maxFailures: number,
    private readonly windowMs: number,
  ) {}

  /** Milliseconds until the key may try again, or 0 when it may try now. */
  retryAfter(key: string, now = Date.now()): number {
    const window = this.windows.get(key);
    if (!window || window.endsAt <= now) return 0;
    return window.count >= this.maxFailures ? window.endsAt - now : 0;
  }

  fail(key: string, now = Date.now()): void {
    this.sweep(now);
    const window = this.windows.get(key);
    if (!window || window.endsAt <= now) this.windows.set(key, { count: 1, endsAt: now + this.windowMs });
    else window.count++;
  }

  clear(key: string): void {
    this.windows.delete(key);
  }

  private sweep(now: number): void {
    if (now < this.nextSweep) return;
    this.nextSweep = now + this.windowMs;
    for (const [key, window] of this.windows) if (window.endsAt <= now) this.windows.delete(key);
  }
}
