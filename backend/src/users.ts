// The accounts in auth.users: finding and registering them, and the user record the endpoints
// answer with.
import { randomUUID } from 'node:crypto';
import type pg from 'pg';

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
   * Registers an address, or finds its unconfirmed registration, which a new sign-up leaves as it
   * is: its password changes only through a confirmation link. Null when the address is confirmed.
   */
  async register(email: string, passwordHash: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<UserRow>(
      `INSERT INTO auth.users (email, password_hash) VALUES ($1, $2)
       ON CONFLICT ((lower(email))) DO UPDATE SET updated_at = auth.users.updated_at
         WHERE auth.users.email_confirmed_at IS NULL
       RETURNING *`,
      [email, passwordHash],
    );
    return rows[0] ?? null;
  }

  async markSignedIn(id: string): Promise<UserRow> {
    const { rows } = await this.pool.query<UserRow>('UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1 RETURNING *', [id]);
    return rows[0];
  }
}
