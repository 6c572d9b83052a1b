// The account operations the backend client uses: sign-up with a confirmation mail, password
// sign-in, refresh, sign-out, the recovery mail, verification of mailed links, and the user record;
// and the pages the mailed links open. A password change or reset and a sign-out end sessions
// (their refresh tokens go with them); a mailed link works once. A reset link works only while it
// is the newest; a confirmation link confirms the password of its own sign-up, whatever sign-ups
// of the address came after it, and voids the others. Answers do not tell whether an address has
// an account: not by their text, nor by the time they take.
import { randomUUID } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type pg from 'pg';
import { inTransaction, type Claims } from './db.ts';
import { sendOutcome, sendPasswordForm } from './accountPages.ts';
import { HttpError, KiB, readForm, readJson, sendEmpty, sendJson } from './http.ts';
import type { Mailbox } from './mailbox.ts';
import { isValidPassword, PASSWORD_RULE } from '../../web/src/auth/signUpValidity.ts';
import { checkPassword, hashPassword } from './passwords.ts';
import { callerOf } from './sessions.ts';
import { SignInThrottle } from './signInThrottle.ts';
import { hashToken, randomToken, type Tokens } from './tokens.ts';

interface UserRow {
  id: string;
  email: string;
  password_hash: string;
  email_confirmed_at: Date | null;
  last_sign_in_at: Date | null;
  created_at: Date;
  updated_at: Date;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const ONE_TIME_TOKEN_HOURS = 24;
const BODY_LIMIT = 64 * KiB;
const RESET_FORM_PATH = '/auth/v1/reset-password';
// A sign-up or a reset request writes (and mails) only for some addresses: both answer no sooner
// than this after they came, so that the time of the answer tells no stranger which.
const EVEN_ANSWER_MS = 300;

const notBefore = (at: number) => new Promise<void>((resolve) => setTimeout(resolve, Math.max(0, at - Date.now())));

const authError = (status: number, code: string, message: string, headers?: Record<string, string>) =>
  new HttpError(status, { code: status, error_code: code, msg: message }, headers);

const weakPassword = () => authError(422, 'weak_password', PASSWORD_RULE);

function userRecord(user: UserRow) {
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
function unregistered(email: string): UserRow {
  const now = new Date();
  return { id: randomUUID(), email, password_hash: '', email_confirmed_at: null, last_sign_in_at: null, created_at: now, updated_at: now };
}

type Route = (req: IncomingMessage, res: ServerResponse, url: URL) => Promise<void>;

function text(body: unknown, key: string): string {
  const value = (body as Record<string, unknown> | null)?.[key];
  return typeof value === 'string' ? value : '';
}

export class AuthService {
  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly mailbox: Mailbox,
    private readonly apiUrl: () => string,
  ) {}

  private readonly throttle = new SignInThrottle();
  /** Checked in place of a password hash for an address without an account, so both take as long. */
  private readonly stranger = hashPassword(randomToken().token);

  private async userById(id: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<UserRow>('SELECT * FROM auth.users WHERE id = $1', [id]);
    return rows[0] ?? null;
  }

  private async userByEmail(email: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<UserRow>('SELECT * FROM auth.users WHERE lower(email) = lower($1)', [email]);
    return rows[0] ?? null;
  }

  /** The claims of a user's access token: the role and organisation from the user's profile. */
  private async claimsFor(user: UserRow, sessionId: string): Promise<Claims> {
    const { rows } = await this.pool.query<{ org_id: string | null; user_role: string | null }>(
      'SELECT org_id, user_role FROM public.user_profiles WHERE id = $1',
      [user.id],
    );
    const profile = rows[0];
    return {
      sub: user.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: user.email,
      session_id: sessionId,
      ...(profile?.user_role ? { user_role: profile.user_role } : {}),
      ...(profile?.org_id ? { user_org: profile.org_id } : {}),
    };
  }

  private async issueSession(user: UserRow, sessionId?: string) {
    if (!sessionId) {
      const { rows } = await this.pool.query<{ id: string }>('INSERT INTO auth.sessions (user_id) VALUES ($1) RETURNING id', [user.id]);
      sessionId = rows[0].id;
    }
    const refresh = randomToken();
    await this.pool.query('INSERT INTO auth.refresh_tokens (token_hash, session_id) VALUES ($1, $2)', [refresh.hash, sessionId]);
    const { token, expiresAt } = await this.tokens.sign(await this.claimsFor(user, sessionId));
    return {
      access_token: token,
      token_type: 'bearer',
      expires_in: this.tokens.lifetimeSeconds,
      expires_at: expiresAt,
      refresh_token: refresh.token,
      user: userRecord(user),
    };
  }

  /**
   * Mails a link of one kind to `to`. A reset link replaces the user's earlier ones; a confirmation
   * link carries the address and the password hash of its own sign-up and leaves the others be.
   */
  private async mail(user: UserRow, kind: 'signup' | 'recovery', to = user.email, passwordHash: string | null = null): Promise<void> {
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
  private async holderOf(token: string, kind: string): Promise<string | null> {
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
  private async redeem(token: string, kind: string): Promise<UserRow | null> {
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
    return userId === null ? null : this.userById(userId);
  }

  /**
   * Sets a new password and ends every session of the user but `keepSession`, with the user's
   * outstanding reset links. With `resetToken`, that token is used up in the same step.
   */
  private async changePassword(userId: string, password: string, keepSession: string | null, resetToken?: string): Promise<boolean> {
    const hash = await hashPassword(password);
    return inTransaction(this.pool, async (client) => {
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

  /**
   * Registers an address, or finds its unconfirmed registration, which a new sign-up leaves as it
   * is: its password changes only through a confirmation link. Null when the address is confirmed.
   */
  private async register(email: string, passwordHash: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<UserRow>(
      `INSERT INTO auth.users (email, password_hash) VALUES ($1, $2)
       ON CONFLICT ((lower(email))) DO UPDATE SET updated_at = auth.users.updated_at
         WHERE auth.users.email_confirmed_at IS NULL
       RETURNING *`,
      [email, passwordHash],
    );
    return rows[0] ?? null;
  }

  private async signIn(email: string, password: string, client: string) {
    const address = email.toLowerCase();
    const wait = this.throttle.begin(address, client);
    if (wait > 0) {
      const seconds = Math.ceil(wait / 1000);
      throw authError(429, 'over_request_rate_limit', `Too many failed sign-in attempts; try again in ${seconds} second${seconds === 1 ? '' : 's'}`, {
        'Retry-After': String(seconds),
      });
    }
    const user = await this.userByEmail(email);
    const matches = await checkPassword(password, user?.password_hash ?? (await this.stranger));
    if (!user || !matches) throw authError(400, 'invalid_credentials', 'Invalid login credentials');
    this.throttle.succeeded(address, client);
    if (!user.email_confirmed_at) throw authError(400, 'email_not_confirmed', 'Email not confirmed');
    const { rows } = await this.pool.query<UserRow>('UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1 RETURNING *', [user.id]);
    return this.issueSession(rows[0]);
  }

  private async signedInUser(req: IncomingMessage): Promise<{ user: UserRow; claims: Claims }> {
    const caller = await callerOf(this.pool, this.tokens, req.headers.authorization);
    if ('invalid' in caller && caller.invalid === 'session') {
      throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    }
    const claims = 'claims' in caller ? caller.claims : null;
    const user = claims?.sub && claims.role === 'authenticated' ? await this.userById(claims.sub) : null;
    if (!claims || !user) throw authError(401, 'bad_jwt', 'Invalid or expired token');
    return { user, claims };
  }

  /** The account operations by method and path below /auth/v1. */
  private readonly routes = new Map<string, Route>([
    ['POST /signup', (req, res) => this.signUp(req, res)],
    ['POST /token', (req, res, url) => this.grantToken(req, res, url)],
    ['POST /logout', (req, res, url) => this.logOut(req, res, url)],
    ['POST /recover', (req, res) => this.recover(req, res)],
    ['GET /verify', (_, res, url) => this.openMailedLink(res, url)],
    [`POST ${RESET_FORM_PATH.slice('/auth/v1'.length)}`, (req, res) => this.resetPassword(req, res)],
    ['GET /done', (_, res, url) => this.showOutcome(res, url)],
    ['POST /verify', (req, res) => this.verify(req, res)],
    ['GET /user', (req, res) => this.getUser(req, res)],
    ['PUT /user', (req, res) => this.updateUser(req, res)],
  ]);

  async handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const path = url.pathname.replace(/^\/auth\/v1/, '');
    const route = `${req.method} ${path}`;
    const run = this.routes.get(route);
    if (!run) throw authError(404, 'not_found', `No such endpoint: ${route}`);
    return run(req, res, url);
  }

  private async signUp(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await readJson(req, BODY_LIMIT);
    const email = text(body, 'email').trim();
    const password = text(body, 'password');
    if (!EMAIL.test(email)) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
    if (!isValidPassword(password)) throw weakPassword();
    const answerAt = Date.now() + EVEN_ANSWER_MS;
    const passwordHash = await hashPassword(password);
    const user = await this.register(email, passwordHash);
    // A confirmed address is answered as a new one would be (with an id of no account), and
    // nothing of it changes: the answer tells no stranger that the address has an account.
    if (user) await this.mail(user, 'signup', email, passwordHash);
    await notBefore(answerAt);
    return sendJson(res, 200, userRecord(user ?? unregistered(email)));
  }

  private async grantToken(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const body = await readJson(req, BODY_LIMIT);
    const grant = url.searchParams.get('grant_type');
    if (grant === 'password') {
      return sendJson(res, 200, await this.signIn(text(body, 'email').trim(), text(body, 'password'), req.socket.remoteAddress ?? ''));
    }
    if (grant === 'refresh_token') return sendJson(res, 200, await this.refresh(text(body, 'refresh_token')));
    throw authError(400, 'unsupported_grant_type', 'Unsupported grant type');
  }

  /** Uses up a refresh token and issues the next one of its session. */
  private async refresh(refreshToken: string) {
    const { rows } = await this.pool.query<{ session_id: string; user_id: string }>(
      `UPDATE auth.refresh_tokens r SET revoked = true FROM auth.sessions s
        WHERE r.token_hash = $1 AND NOT r.revoked AND s.id = r.session_id RETURNING r.session_id, s.user_id`,
      [hashToken(refreshToken)],
    );
    const user = rows[0] ? await this.userById(rows[0].user_id) : null;
    if (!rows[0] || !user) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    return this.issueSession(user, rows[0].session_id);
  }

  private async logOut(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const { user, claims } = await this.signedInUser(req);
    const scope = url.searchParams.get('scope') ?? 'global';
    if (scope === 'local') await this.pool.query('DELETE FROM auth.sessions WHERE id = $1', [claims.session_id]);
    else if (scope === 'others') {
      await this.pool.query('DELETE FROM auth.sessions WHERE user_id = $1 AND id <> $2', [user.id, claims.session_id]);
    } else await this.pool.query('DELETE FROM auth.sessions WHERE user_id = $1', [user.id]);
    return sendEmpty(res, 204);
  }

  private async recover(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await readJson(req, BODY_LIMIT);
    const answerAt = Date.now() + EVEN_ANSWER_MS;
    const user = await this.userByEmail(text(body, 'email').trim());
    // The answer is the same whether or not the address has an account.
    if (user) await this.mail(user, 'recovery');
    await notBefore(answerAt);
    return sendJson(res, 200, {});
  }

  /** A mailed link: a confirmation completes here; a reset shows the new-password form. */
  private async openMailedLink(res: ServerResponse, url: URL): Promise<void> {
    const kind = url.searchParams.get('type') ?? '';
    const token = url.searchParams.get('token') ?? '';
    if (kind === 'recovery') {
      if (!(await this.holderOf(token, kind))) return sendOutcome(res, 'expired');
      return sendPasswordForm(res, RESET_FORM_PATH, token);
    }
    const user = kind === 'signup' ? await this.redeem(token, kind) : null;
    res.writeHead(303, { Location: `/auth/v1/done?step=${user ? 'confirmed' : 'expired'}`, 'Cache-Control': 'no-store' });
    res.end();
  }

  /** The new-password form sent back: the password is set, or the form comes again with the reason. */
  private async resetPassword(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const form = await readForm(req, BODY_LIMIT);
    const token = form.get('token') ?? '';
    const password = form.get('password') ?? '';
    const userId = await this.holderOf(token, 'recovery');
    if (!userId) return sendOutcome(res, 'expired');
    if (!isValidPassword(password)) return sendPasswordForm(res, RESET_FORM_PATH, token, `${PASSWORD_RULE}.`);
    if (password !== form.get('confirmation')) return sendPasswordForm(res, RESET_FORM_PATH, token, 'The two passwords differ.');
    if (!(await this.changePassword(userId, password, null, token))) return sendOutcome(res, 'expired');
    res.writeHead(303, { Location: '/auth/v1/done?step=password', 'Cache-Control': 'no-store' });
    res.end();
  }

  private async showOutcome(res: ServerResponse, url: URL): Promise<void> {
    const step = url.searchParams.get('step');
    return sendOutcome(res, step === 'confirmed' || step === 'password' ? step : 'expired');
  }

  private async verify(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await readJson(req, BODY_LIMIT);
    const user = await this.redeem(text(body, 'token_hash') || text(body, 'token'), text(body, 'type'));
    if (!user) throw authError(403, 'otp_expired', 'Email link is invalid or has expired');
    return sendJson(res, 200, await this.issueSession(user));
  }

  private async getUser(req: IncomingMessage, res: ServerResponse): Promise<void> {
    return sendJson(res, 200, userRecord((await this.signedInUser(req)).user));
  }

  private async updateUser(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const { user, claims } = await this.signedInUser(req);
    const password = text(await readJson(req, BODY_LIMIT), 'password');
    if (password) {
      if (!isValidPassword(password)) throw weakPassword();
      await this.changePassword(user.id, password, String(claims.session_id));
    }
    return sendJson(res, 200, userRecord((await this.userById(user.id))!));
  }
}
