// The accounts in auth.users: finding and registering them, and the user record the endpoints
// answer with.
import { randomUUID } from 'node:crypto';
import type pg from 'pg';

type Queryable = Pick<pg.PoolClient, 'query'>;

export interface UserRow {
  id: string;
  email: string;
  password_hash: string;
  email_confirmed_at: Date | null;
  last_sign_in_at: Date | null;
  created_at: Date;
  updated_at: Date;
}

export function userRecord(user: UserRow) {
  return {
    id: user.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: user.email,
    email_confirmed_at: user.email_confirmed_at?.toISOString() ?? null,
    confirmed_at: user.email_confirmed_at?.toISOString() ?? null,
    last_sign_in_at: user.last_sign_in_at?.toISOString() ?? null,
    created_at: user.created_at.toISOString(),
    updated_at: user.updated_at.toISOString(),
    app_metadata: { provider: 'email', providers: ['email'] },
    user_metadata: {},
    identities: [],
  };
}

/** The record a sign-up answers with for an address that is confirmed already. */
export function unregistered(email: string): UserRow {
  const now = new Date();
  return { id: randomUUID(), email, password_hash: '', email_confirmed_at: null, last_sign_in_at: null, created_at: now, updated_at: now };
}

export class Users {
  constructor(private readonly pool: pg.Pool) {}

  async byId(id: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<UserRow>('SELECT * FROM auth.users WHERE id = $1', [id]);
    return rows[0] ?? null;
  }

  async byEmail(email: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<UserRow>('SELECT * FROM auth.users WHERE lower(email) = lower($1)', [email]);
    return rows[0] ?? null;
  }

  /**
   * Takes a sign-up of `email` in `client`'s transaction: a new account with `passwordHash`, or the
   * unconfirmed account of the address, locked until the transaction ends. An account whose
   * confirmation links have all expired is taken back with the new password (`fresh`, as a new
   * one); one with a link still out keeps the password it has. Null when the address is confirmed.
   */
  async claim(client: Queryable, email: string, passwordHash: string, linkHours: number): Promise<{ user: UserRow; fresh: boolean } | null> {
    const made = await client.query<UserRow>('INSERT INTO auth.users (email, password_hash) VALUES ($1, $2) ON CONFLICT ((lower(email))) DO NOTHING RETURNING *', [
      email,
      passwordHash,
    ]);
    if (made.rows[0]) return { user: made.rows[0], fresh: true };
    const { rows } = await client.query<UserRow & { linked: boolean }>(
      `SELECT u.*, EXISTS (SELECT 1 FROM auth.one_time_tokens t WHERE t.user_id = u.id AND t.kind = 'signup'
                             AND t.created_at > now() - make_interval(hours => $2)) AS linked
         FROM auth.users u WHERE lower(u.email) = lower($1) FOR UPDATE OF u`,
      [email, linkHours],
    );
    const found = rows[0];
    if (!found || found.email_confirmed_at) return null;
    const { linked, ...user } = found;
    if (linked) return { user, fresh: false };
    const taken = await client.query<UserRow>('UPDATE auth.users SET password_hash = $2, updated_at = now() WHERE id = $1 RETURNING *', [user.id, passwordHash]);
    return { user: taken.rows[0], fresh: true };
  }

  async markSignedIn(id: string): Promise<UserRow> {
    const { rows } = await this.pool.query<UserRow>('UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1 RETURNING *', [id]);
    return rows[0];
  }
}
