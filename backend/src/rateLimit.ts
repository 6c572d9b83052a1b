// Growing delays per key: the first few attempts are free, each one after them has to wait twice
// as long as the one before, up to a ceiling; a key that rests long enough is forgotten. Nothing
// is ever refused for longer than the ceiling.
export interface DelayPolicy {
  /** Attempts a key makes before the delays begin. */
  free: number;
  /** The first delay; each later one doubles it. */
  firstMs: number;
  /** The longest delay. */
  maxMs: number;
  /** A key that has made no attempt for this long starts again from nothing. */
  forgetMs: number;
}

interface Attempts {
  count: number;
  last: number;
}

export class GrowingDelay {
  private readonly keys = new Map<string, Attempts>();
  private nextSweep = 0;

  constructor(private readonly policy: DelayPolicy) {}

  /** Milliseconds until the key may try again, or 0 when it may try now. */
  retryAfter(key: string, now = Date.now()): number {
    const attempts = this.live(key, now);
    if (!attempts || attempts.count < this.policy.free) return 0;
    const delay = Math.min(this.policy.maxMs, this.policy.firstMs * 2 ** (attempts.count - this.policy.free));
    return Math.max(0, attempts.last + delay - now);
  }

  /** Counts an attempt at once, before its outcome is known, so that attempts sent together wait too. */
  count(key: string, now = Date.now()): void {
    this.sweep(now);
    const attempts = this.live(key, now);
    if (attempts) {
      attempts.count++;
      attempts.last = now;
    } else this.keys.set(key, { count: 1, last: now });
  }

  /** Takes back one counted attempt (it succeeded). */
  forgive(key: string): void {
    const attempts = this.keys.get(key);
    if (attempts && --attempts.count <= 0) this.keys.delete(key);
  }

  clear(key: string): void {
    this.keys.delete(key);
  }

  private live(key: string, now: number): Attempts | undefined {
    const attempts = this.keys.get(key);
    return attempts && now - attempts.last < this.policy.forgetMs ? attempts : undefined;
  }

  private sweep(now: number): void {
    if (now < this.nextSweep) return;
    this.nextSweep = now + this.policy.forgetMs;
    for (const [key, attempts] of this.keys) if (now - attempts.last >= this.policy.forgetMs) this.keys.delete(key);
  }
}

/** Keys remembered for a while, such as the clients an account has signed in from. */
export class RecentKeys {
  private readonly seen = new Map<string, number>();
  private nextSweep = 0;

  constructor(private readonly keepMs: number) {}

  add(key: string, now = Date.now()): void {
    this.sweep(now);
    this.seen.delete(key);
    this.seen.set(key, now);
  }

  has(key: string, now = Date.now()): boolean {
    const at = this.seen.get(key);
    return at !== undefined && now - at < this.keepMs;
  }

  private sweep(now: number): void {
    if (now < this.nextSweep) return;
    this.nextSweep = now + this.keepMs / 100;
    for (const [key, at] of this.seen) {
      if (now - at < this.keepMs) break; // kept in the order of their last use
      this.seen.delete(key);
    }
  }
}
