// A new password for an account: it ends the account's other sessions (their refresh tokens go
// with them) and its outstanding reset links.
import type pg from 'pg';
import { inTransaction } from './db.ts';
import { ONE_TIME_TOKEN_HOURS } from './mailedLinks.ts';
import { hashPassword } from './passwords.ts';
import { hashToken } from './tokens.ts';

/**
 * Sets a new password and ends every session of the user but `keepSession`, with the user's
 * outstanding reset links. With `resetToken`, that token is used up in the same step.
 */
export async function changePassword(pool: pg.Pool, userId: string, password: string, keepSession: string | null, resetToken?: string): Promise<boolean> {
  const hash = await hashPassword(password);
  return inTransaction(pool, async (client) => {
    if (resetToken !== undefined) {
      const { rowCount } = await client.query(
        `DELETE FROM auth.one_time_tokens WHERE token_hash = $1 AND kind = 'recovery' AND user_id = $2
           AND created_at > now() - make_interval(hours => $3)`,
        [hashToken(resetToken), userId, ONE_TIME_TOKEN_HOURS],
      );
      if (!rowCount) return false;
    }
    await client.query('UPDATE auth.users SET password_hash = $2, updated_at = now() WHERE id = $1', [userId, hash]);
    await client.query('DELETE FROM auth.sessions WHERE user_id = $1 AND id IS DISTINCT FROM $2', [userId, keepSession]);
    await client.query(`DELETE FROM auth.one_time_tokens WHERE user_id = $1 AND kind = 'recovery'`, [userId]);
    return true;
  });
}
