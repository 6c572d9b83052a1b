// Connections to PostgreSQL, and running work as a signed-in user under row-level security.
import pg from 'pg';
import { FairShares, shareOwner } from './fairShares.ts';
import { SessionEnded, standingClaims } from './sessions.ts';
import type { Settings } from './settings.ts';
import type { Claims } from './tokens.ts';

// bigint columns hold the page's integers, which fit a double.
pg.types.setTypeParser(pg.types.builtins.INT8, (text) => Number(text));

const shares = new WeakMap<pg.Pool, FairShares>();

/** A pool of `max` connections; the work of signed-in callers (asUser) gets fair shares of it by organisation. */
export function createPool(settings: Settings, max = 20): pg.Pool {
  const pool = new pg.Pool({ ...settings.database, max });
  shares.set(pool, new FairShares(max));
  return pool;
}

/** Runs `work` in one transaction on a pooled connection: committed when it returns, rolled back when it fails. */
export async function inTransaction<T>(pool: pg.Pool, work: (client: pg.PoolClient) => Promise<T>, begin = 'BEGIN'): Promise<T> {
  const client = await pool.connect();
  try {
    await client.query(begin);
    const result = await work(client);
    await client.query('COMMIT');
    return result;
  } catch (error) {
    await client.query('ROLLBACK').catch(() => undefined);
    throw error;
  } finally {
    client.release();
  }
}

/**
 * Runs `work` in one transaction as the token's role, with its claims visible to the policies.
 * A signed-in caller's session is checked first and its role and organisation taken from the
 * user's profile; a session that has ended fails with SessionEnded. On a pool of createPool the
 * work waits for its organisation's share of the connections.
 */
export function asUser<T>(
  pool: pg.Pool,
  claims: Claims | null,
  work: (client: pg.PoolClient) => Promise<T>,
  isolation: 'READ COMMITTED' | 'REPEATABLE READ' = 'READ COMMITTED',
): Promise<T> {
  const run = () =>
    inTransaction(
      pool,
      async (client) => {
        const standing = claims && (await standingClaims(client, claims));
        if (claims && !standing) throw new SessionEnded();
        await client.query(`SET LOCAL ROLE ${standing?.role === 'authenticated' ? 'authenticated' : 'anon'}`);
        await client.query("SELECT set_config('request.jwt.claims', $1, true)", [JSON.stringify(standing ?? {})]);
        return work(client);
      },
      `BEGIN ISOLATION LEVEL ${isolation}`,
    );
  const fair = shares.get(pool);
  return fair ? fair.run(shareOwner(claims), run) : run();
}
