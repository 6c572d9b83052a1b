// The links the backend mails: a confirmation of a sign-up and a password reset, each with a
// one-time token stored by its hash. A reset link works only while it is the newest; a
// confirmation link confirms the password of its own sign-up, whatever sign-ups of the address
// came after it, and voids the others.
import type pg from 'pg';
import { inTransaction } from './db.ts';
import type { Mailbox } from './mailbox.ts';
import { hashToken, randomToken } from './tokens.ts';
import type { UserRow, Users } from './users.ts';

export const ONE_TIME_TOKEN_HOURS = 24;

export class MailedLinks {
  constructor(
    private readonly pool: pg.Pool,
    private readonly mailbox: Mailbox,
    private readonly apiUrl: () => string,
    private readonly users: Users,
  ) {}

  /**
   * Mails a link of one kind to `to`. A reset link replaces the user's earlier ones; a confirmation
   * link carries the address and the password hash of its own sign-up and leaves the others be.
   */
  async send(user: UserRow, kind: 'signup' | 'recovery', to = user.email, passwordHash: string | null = null): Promise<void> {
    const once = randomToken();
    await inTransaction(this.pool, async (client) => {
      if (kind === 'recovery') await client.query('DELETE FROM auth.one_time_tokens WHERE user_id = $1 AND kind = $2', [user.id, kind]);
      await client.query('INSERT INTO auth.one_time_tokens (token_hash, user_id, kind, email, password_hash) VALUES ($1, $2, $3, $4, $5)', [
        once.hash,
        user.id,
        kind,
        kind === 'signup' ? to : null,
        passwordHash,
      ]);
    });
    const link = new URL('/auth/v1/verify', this.apiUrl());
    link.searchParams.set('token', once.token);
    link.searchParams.set('type', kind);
    await this.mailbox.send({
      to,
      kind,
      subject: kind === 'signup' ? 'Confirm your e-mail address' : 'Reset your password',
      link: link.toString(),
      token: once.token,
    });
  }

  /** The user a mailed token belongs to, without using it up; null when it is unknown, used or too old. */
  async holderOf(token: string, kind: string): Promise<string | null> {
    const { rows } = await this.pool.query<{ user_id: string }>(
      `SELECT user_id FROM auth.one_time_tokens WHERE token_hash = $1 AND kind = $2
         AND created_at > now() - make_interval(hours => $3)`,
      [hashToken(token), kind, ONE_TIME_TOKEN_HOURS],
    );
    return rows[0]?.user_id ?? null;
  }

  /**
   * Uses up a mailed one-time token; null when it is unknown, used or too old. A confirmation
   * sets the address and password of its sign-up and voids the address's other confirmation links.
   */
  async redeem(token: string, kind: string): Promise<UserRow | null> {
    const userId = await inTransaction(this.pool, async (client) => {
      const { rows } = await client.query<{ user_id: string; email: string | null; password_hash: string | null }>(
        `DELETE FROM auth.one_time_tokens WHERE token_hash = $1 AND kind = $2
           AND created_at > now() - make_interval(hours => $3) RETURNING user_id, email, password_hash`,
        [hashToken(token), kind, ONE_TIME_TOKEN_HOURS],
      );
      const used = rows[0];
      if (!used) return null;
      if (kind === 'signup') {
        await client.query(
          `UPDATE auth.users SET email = coalesce($2, email), password_hash = coalesce($3, password_hash),
             email_confirmed_at = now(), updated_at = now() WHERE id = $1 AND email_confirmed_at IS NULL`,
          [used.user_id, used.email, used.password_hash],
        );
        await client.query(`DELETE FROM auth.one_time_tokens WHERE user_id = $1 AND kind = 'signup'`, [used.user_id]);
      }
      return used.user_id;
    });
    return userId === null ? null : this.users.byId(userId);
  }
}
