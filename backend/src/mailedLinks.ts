// The links the backend mails: a confirmation of a sign-up and a password reset, each with a
// one-time token stored by its hash. A reset link works only while it is the newest. A sign-up
// never sets a password over another sign-up's: the first sign-up of an address sets its password
// and its link confirms that one; a later sign-up with another password, while a link is still out,
// gets a link whose page asks for the password, so that only the holder of the mailbox chooses it.
// Using one confirmation link voids the address's others.
import type pg from 'pg';
import { inTransaction } from './db.ts';
import type { Mailbox } from './mailbox.ts';
import { checkPassword, hashPassword } from './passwords.ts';
import { hashToken, randomToken } from './tokens.ts';
import type { UserRow, Users } from './users.ts';

export const ONE_TIME_TOKEN_HOURS = 24;

const UNASKED = 'If you did not ask for this mail, ignore it and open no link of it: nothing changes';

const MAIL_TEXTS = {
  signup: `Someone signed up for Brinewell with this address. If it was you, open the link to confirm the address, then sign in with the password you chose. ${UNASKED}, and the address stays unconfirmed.`,
  again:
    'Someone signed up for Brinewell again with this address, which is not confirmed yet, and with another password than the first time. ' +
    `If it was you, open the link and choose the password of the account there; no password typed at a sign-up is set by it. ${UNASKED}, and the address stays unconfirmed.`,
  recovery: `Someone asked to reset the password of your Brinewell account. If it was you, open the link and choose a new password. ${UNASKED}, and your password stays as it is.`,
} as const;

export class MailedLinks {
  constructor(
    private readonly pool: pg.Pool,
    private readonly mailbox: Mailbox,
    private readonly apiUrl: () => string,
    private readonly users: Users,
  ) {}

  /**
   * Takes a sign-up and mails the address its confirmation link; null, with nothing written or
   * mailed, when the address is confirmed already.
   */
  async signUp(email: string, password: string): Promise<UserRow | null> {
    const passwordHash = await hashPassword(password);
    const once = randomToken();
    const made = await inTransaction(this.pool, async (client) => {
      const claimed = await this.users.claim(client, email, passwordHash, ONE_TIME_TOKEN_HOURS);
      if (!claimed) return null;
      const choose = !claimed.fresh && !(await checkPassword(password, claimed.user.password_hash));
      await client.query('INSERT INTO auth.one_time_tokens (token_hash, user_id, kind, email, choose_password) VALUES ($1, $2, $3, $4, $5)', [
        once.hash,
        claimed.user.id,
        'signup',
        email,
        choose,
      ]);
      return { user: claimed.user, choose };
    });
    if (!made) return null;
    await this.mail(email, 'signup', once.token, MAIL_TEXTS[made.choose ? 'again' : 'signup']);
    return made.user;
  }

  /** Mails a reset link, which replaces the user's earlier ones. */
  async sendReset(user: UserRow): Promise<void> {
    const once = randomToken();
    await inTransaction(this.pool, async (client) => {
      await client.query(`DELETE FROM auth.one_time_tokens WHERE user_id = $1 AND kind = 'recovery'`, [user.id]);
      await client.query(`INSERT INTO auth.one_time_tokens (token_hash, user_id, kind) VALUES ($1, $2, 'recovery')`, [once.hash, user.id]);
    });
    await this.mail(user.email, 'recovery', once.token, MAIL_TEXTS.recovery);
  }

  private async mail(to: string, kind: 'signup' | 'recovery', token: string, text: string): Promise<void> {
    const link = new URL('/auth/v1/verify', this.apiUrl());
    link.searchParams.set('token', token);
    link.searchParams.set('type', kind);
    await this.mailbox.send({
      to,
      kind,
      subject: kind === 'signup' ? 'Confirm your e-mail address' : 'Reset your password',
      text,
      link: link.toString(),
      token,
    });
  }

  /**
   * The user a mailed token belongs to, without using it up, and whether its page asks for the
   * password; null when it is unknown, used or too old.
   */
  async holderOf(token: string, kind: string): Promise<{ userId: string; choosesPassword: boolean } | null> {
    const { rows } = await this.pool.query<{ user_id: string; choose_password: boolean }>(
      `SELECT user_id, choose_password FROM auth.one_time_tokens WHERE token_hash = $1 AND kind = $2
         AND created_at > now() - make_interval(hours => $3)`,
      [hashToken(token), kind, ONE_TIME_TOKEN_HOURS],
    );
    return rows[0] ? { userId: rows[0].user_id, choosesPassword: rows[0].choose_password } : null;
  }

  /**
   * Uses up a mailed one-time token; null when it is unknown, used or too old, or when it asks for
   * a password and none is given. A confirmation confirms the address (with its sign-up's letter
   * case, and the password given for a link that asks for one) and voids the address's other
   * confirmation links.
   */
  async redeem(token: string, kind: string, passwordHash: string | null = null): Promise<UserRow | null> {
    const userId = await inTransaction(this.pool, async (client) => {
      const { rows } = await client.query<{ user_id: string; email: string | null }>(
        `DELETE FROM auth.one_time_tokens WHERE token_hash = $1 AND kind = $2 AND (NOT choose_password OR $4::text IS NOT NULL)
           AND created_at > now() - make_interval(hours => $3) RETURNING user_id, email`,
        [hashToken(token), kind, ONE_TIME_TOKEN_HOURS, passwordHash],
      );
      const used = rows[0];
      if (!used) return null;
      if (kind === 'signup') {
        await client.query(
          `UPDATE auth.users SET email = coalesce($2, email), password_hash = coalesce($3, password_hash),
             email_confirmed_at = now(), updated_at = now() WHERE id = $1 AND email_confirmed_at IS NULL`,
          [used.user_id, used.email, passwordHash],
        );
        await client.query(`DELETE FROM auth.one_time_tokens WHERE user_id = $1 AND kind = 'signup'`, [used.user_id]);
      }
      return used.user_id;
    });
    return userId === null ? null : this.users.byId(userId);
  }
}
