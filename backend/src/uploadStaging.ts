// A local transaction that the page uploads in several requests lands whole or not at all. Its
// requests carry one key (the header X-Upload-Transaction) and run, in turn, in one PostgreSQL
// transaction held open between them as the caller; the function ps_commit_upload commits it. A
// failed request rolls it back, and so does an uploader that goes quiet (signed out, closed, or
// cut off), so no part of it is ever seen. While one is held, the organisation's other writes
// wait for it, as they wait for any write of the organisation: uploads keep their requests close.
import type pg from 'pg';
import { HttpError } from './http.ts';
import { SessionEnded, standingClaims } from './sessions.ts';
import type { Claims } from './tokens.ts';

export const STAGING_HEADER = 'x-upload-transaction';
export const COMMIT_FUNCTION = 'ps_commit_upload';

/** How long a held transaction waits for its next request before it is rolled back. */
const IDLE_MS = 15_000;
/** The most transactions held at once: the rest of the connections stay for everyone else. */
const MAX_HELD = 6;

const restError = (status: number, code: string, message: string) => new HttpError(status, { code, message, details: null, hint: null });

/** How long the key of a transaction that ended is remembered, so that it never begins again. */
const SPENT_KEPT_MS = 30 * 60_000;

interface Held {
  client: pg.PoolClient;
  owner: string;
  timer: ReturnType<typeof setTimeout>;
  /** Requests of the transaction under way, whose bodies may still be arriving: it is not idle. */
  busy: number;
  /** The work of the transaction's requests, one after another. */
  turn: Promise<unknown>;
}

export class UploadStaging {
  private readonly held = new Map<string, Held>();
  /** Keys of transactions committed or rolled back, by when they ended. */
  private readonly spent = new Map<string, number>();

  constructor(
    private readonly pool: pg.Pool,
    private readonly idleMs = IDLE_MS,
    private readonly maxHeld = MAX_HELD,
  ) {}

  /** The key a request names, or null for a request of its own. */
  static keyOf(header: string | string[] | undefined): string | null {
    const key = Array.isArray(header) ? header[0] : header;
    if (key === undefined) return null;
    if (!/^[A-Za-z0-9-]{1,64}$/.test(key)) throw restError(400, 'PGRST100', 'The upload transaction key must be 1 to 64 letters, digits or hyphens');
    return key;
  }

  private ownerOf(claims: Claims | null): string {
    if (claims?.role !== 'authenticated' || typeof claims.sub !== 'string') throw restError(401, '42501', 'An upload transaction needs a signed-in user');
    return `${claims.sub}/${String(claims.session_id)}`;
  }

  /**
   * Marks a request of `key` under way from its arrival, before its body is read: the
   * transaction does not count as idle until it has ended. Returns the call that ends it.
   */
  hold(key: string): () => void {
    const held = this.held.get(key);
    if (!held) return () => undefined;
    held.busy++;
    clearTimeout(held.timer);
    return () => {
      held.busy--;
      if (held.busy === 0 && this.held.get(key) === held) held.timer = this.idleTimer(key, held);
    };
  }

  /** Runs `work` in the transaction of `key`, begun as the caller by its first request. */
  async run<T>(key: string, claims: Claims | null, work: (client: pg.PoolClient) => Promise<T>): Promise<T> {
    const owner = this.ownerOf(claims);
    let held = this.held.get(key);
    if (held && held.owner !== owner) throw restError(409, 'PGRST116', 'The upload transaction belongs to another session');
    if (!held && this.spent.has(key)) throw restError(409, 'PGRST116', 'The upload transaction has ended: it was rolled back or committed');
    if (!held) held = await this.begin(key, owner, claims!);
    const entry = held;
    clearTimeout(entry.timer);
    const result = entry.turn.then(() => work(entry.client));
    entry.turn = result.catch(() => undefined);
    try {
      return await result;
    } catch (error) {
      await this.rollBack(key, entry);
      throw error;
    } finally {
      if (this.held.get(key) === entry && entry.busy === 0) entry.timer = this.idleTimer(key, entry);
    }
  }

  /** Commits the transaction of `key`, once its requests are done. */
  async commit(key: string, claims: Claims | null): Promise<void> {
    const owner = this.ownerOf(claims);
    const held = this.held.get(key);
    if (!held || held.owner !== owner) throw restError(409, 'PGRST116', 'The upload transaction is not open: it was rolled back or never begun');
    clearTimeout(held.timer);
    await held.turn;
    if (this.held.get(key) !== held) throw restError(409, 'PGRST116', 'The upload transaction is not open: it was rolled back or never begun');
    this.end(key);
    try {
      await held.client.query('COMMIT');
    } catch (error) {
      await held.client.query('ROLLBACK').catch(() => undefined);
      throw error;
    } finally {
      held.client.release();
    }
  }

  /** Rolls back every held transaction. */
  async stop(): Promise<void> {
    await Promise.all([...this.held].map(([key, held]) => this.rollBack(key, held)));
  }

  private async begin(key: string, owner: string, claims: Claims): Promise<Held> {
    if (this.held.size >= this.maxHeld) throw restError(503, 'PGRST000', 'Too many uploads are under way; try again');
    const client = await this.pool.connect();
    try {
      await client.query('BEGIN ISOLATION LEVEL READ COMMITTED');
      const standing = await standingClaims(client, claims);
      if (!standing) throw new SessionEnded();
      await client.query('SET LOCAL ROLE authenticated');
      await client.query("SELECT set_config('request.jwt.claims', $1, true)", [JSON.stringify(standing)]);
      // The organisation's write lock first, as the change log takes it: taken only at the first
      // logged row, after that row's own lock, two uploads held open could wait for each other.
      if (typeof standing.user_org === 'string') {
        await client.query('SELECT pg_advisory_xact_lock_shared(73460001), pg_advisory_xact_lock(73460003, hashtext($1))', [standing.user_org]);
      }
    } catch (error) {
      await client.query('ROLLBACK').catch(() => undefined);
      client.release();
      throw error;
    }
    // another request of the same key may have begun it meanwhile
    const other = this.held.get(key);
    if (other) {
      await client.query('ROLLBACK').catch(() => undefined);
      client.release();
      return other;
    }
    const held: Held = { client, owner, timer: setTimeout(() => undefined, 0), busy: 0, turn: Promise.resolve() };
    held.timer = this.idleTimer(key, held);
    this.held.set(key, held);
    return held;
  }

  private idleTimer(key: string, held: Held): ReturnType<typeof setTimeout> {
    const timer = setTimeout(() => void this.rollBack(key, held), this.idleMs);
    timer.unref();
    return timer;
  }

  private end(key: string): void {
    this.held.delete(key);
    const now = Date.now();
    this.spent.set(key, now);
    for (const [old, at] of this.spent) {
      if (now - at < SPENT_KEPT_MS) break;
      this.spent.delete(old);
    }
  }

  private async rollBack(key: string, held: Held): Promise<void> {
    if (this.held.get(key) !== held) return;
    this.end(key);
    clearTimeout(held.timer);
    await held.client.query('ROLLBACK').catch(() => undefined);
    held.client.release();
  }
}
