// Slows password guessing down without letting anyone lock an account's owner out. Every attempt
// counts for its account and device together, for the device's network address across accounts,
// and for the account across devices, each with growing delays that never pass a minute. A device
// is a network address with the client program that speaks from it (its User-Agent): the page's
// requests carry nothing more of their own. A device that has signed in to an account before is
// not slowed by what others do, also not by a guesser behind the same network address: only the
// attempts made from that device at that account can slow it.
import { GrowingDelay, RecentKeys } from './rateLimit.ts';

const FORGET_MS = 15 * 60_000;
const MAX_DELAY_MS = 60_000;
const KNOWN_CLIENT_MS = 30 * 24 * 3600_000;

export class SignInThrottle {
  /** One account from one device: a guesser at one account. */
  private readonly pairs = new GrowingDelay({ free: 3, firstMs: 1000, maxMs: MAX_DELAY_MS, forgetMs: FORGET_MS });
  /** One network address across accounts and devices: a guesser trying many accounts, or changing its program. */
  private readonly clients = new GrowingDelay({ free: 20, firstMs: 1000, maxMs: MAX_DELAY_MS, forgetMs: FORGET_MS });
  /** One account across devices: guessers at one account from many places. */
  private readonly addresses = new GrowingDelay({ free: 10, firstMs: 1000, maxMs: MAX_DELAY_MS, forgetMs: FORGET_MS });
  private readonly known = new RecentKeys(KNOWN_CLIENT_MS);

  /**
   * Milliseconds the attempt has to wait, or 0 when it may go on. An attempt that may go on is
   * counted as failed at once, so that attempts sent together wait too; `succeeded` takes it back.
   */
  begin(address: string, client: string, device: string, now = Date.now()): number {
    const pair = JSON.stringify([address, client, device]);
    const known = this.known.has(pair, now);
    const wait = Math.max(this.pairs.retryAfter(pair, now), known ? 0 : this.clients.retryAfter(client, now), known ? 0 : this.addresses.retryAfter(address, now));
    if (wait > 0) return wait;
    this.pairs.count(pair, now);
    this.clients.count(client, now);
    this.addresses.count(address, now);
    return 0;
  }

  succeeded(address: string, client: string, device: string, now = Date.now()): void {
    const pair = JSON.stringify([address, client, device]);
    this.pairs.clear(pair);
    this.clients.forgive(client);
    this.addresses.forgive(address);
    this.known.add(pair, now);
  }
}
