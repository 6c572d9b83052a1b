// The account operations the backend client uses: sign-up with a confirmation mail, password
// sign-in, refresh, sign-out, the recovery mail, verification of mailed links, and the user record.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type pg from 'pg';
import type { Claims } from './db.ts';
import { HttpError, readJson, sendEmpty, sendJson } from './http.ts';
import type { Mailbox } from './mailbox.ts';
import { checkPassword, hashPassword } from './passwords.ts';
import { bearer, hashToken, randomToken, type Tokens } from './tokens.ts';

interface UserRow {
  id: string;
  email: string;
  password_hash: string;
  email_confirmed_at: Date | null;
  last_sign_in_at: Date | null;
  created_at: Date;
  updated_at: Date;
}

const MIN_PASSWORD_LENGTH = 6;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const ONE_TIME_TOKEN_HOURS = 24;

const authError = (status: number, code: string, message: string) =>
  new HttpError(status, { code: status, error_code: code, msg: message });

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
    private readonly siteUrl: string,
  ) {}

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

  /** Links lead back to the site only: a redirect elsewhere would hand the mailed session to another site. */
  private safeRedirect(requested: string | null): string {
    if (!requested) return this.siteUrl;
    try {
      return new URL(requested).origin === new URL(this.siteUrl).origin ? requested : this.siteUrl;
    } catch {
      return this.siteUrl;
    }
  }

  private async mail(user: UserRow, kind: 'signup' | 'recovery', redirectTo: string): Promise<void> {
    const once = randomToken();
    await this.pool.query('INSERT INTO auth.one_time_tokens (token_hash, user_id, kind) VALUES ($1, $2, $3)', [once.hash, user.id, kind]);
    const link = new URL('/auth/v1/verify', this.apiUrl());
    link.searchParams.set('token', once.token);
    link.searchParams.set('type', kind);
    link.searchParams.set('redirect_to', this.safeRedirect(redirectTo));
    await this.mailbox.send({
      to: user.email,
      kind,
      subject: kind === 'signup' ? 'Confirm your e-mail address' : 'Reset your password',
      link: link.toString(),
      token: once.token,
    });
  }

  /** Uses up a mailed one-time token; null when it is unknown, used or too old. */
  private async redeem(token: string, kind: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<{ user_id: string }>(
      `DELETE FROM auth.one_time_tokens WHERE token_hash = $1 AND kind = $2
         AND created_at > now() - make_interval(hours => $3) RETURNING user_id`,
      [hashToken(token), kind, ONE_TIME_TOKEN_HOURS],
    );
    if (!rows[0]) return null;
    if (kind === 'signup') {
      await this.pool.query('UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()) WHERE id = $1', [rows[0].user_id]);
    }
    return this.userById(rows[0].user_id);
  }

  private async signedInUser(req: IncomingMessage): Promise<{ user: UserRow; claims: Claims }> {
    const claims = await this.tokens.verify(bearer(req.headers.authorization));
    const user = claims?.sub && claims.role === 'authenticated' ? await this.userById(claims.sub) : null;
    if (!claims || !user) throw authError(401, 'bad_jwt', 'Invalid or expired token');
    return { user, claims };
  }

  async handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const path = url.pathname.replace(/^\/auth\/v1/, '');
    const route = `${req.method} ${path}`;
    switch (route) {
      case 'POST /signup': {
        const body = await readJson(req);
        const email = text(body, 'email').trim();
        const password = text(body, 'password');
        if (!EMAIL.test(email)) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
        if (password.length < MIN_PASSWORD_LENGTH) {
          throw authError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`);
        }
        if (await this.userByEmail(email)) throw authError(422, 'user_already_exists', 'User already registered');
        const { rows } = await this.pool.query<UserRow>(
          'INSERT INTO auth.users (email, password_hash) VALUES ($1, $2) RETURNING *',
          [email, await hashPassword(password)],
        );
        await this.mail(rows[0], 'signup', url.searchParams.get('redirect_to') ?? '');
        return sendJson(res, 200, userRecord(rows[0]));
      }
      case 'POST /token': {
        const body = await readJson(req);
        const grant = url.searchParams.get('grant_type');
        if (grant === 'password') {
          const user = await this.userByEmail(text(body, 'email').trim());
          if (!user || !(await checkPassword(text(body, 'password'), user.password_hash))) {
            throw authError(400, 'invalid_credentials', 'Invalid login credentials');
          }
          if (!user.email_confirmed_at) throw authError(400, 'email_not_confirmed', 'Email not confirmed');
          const { rows } = await this.pool.query<UserRow>(
            'UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1 RETURNING *',
            [user.id],
          );
          return sendJson(res, 200, await this.issueSession(rows[0]));
        }
        if (grant === 'refresh_token') {
          const { rows } = await this.pool.query<{ session_id: string; user_id: string }>(
            `UPDATE auth.refresh_tokens r SET revoked = true FROM auth.sessions s
              WHERE r.token_hash = $1 AND NOT r.revoked AND s.id = r.session_id RETURNING r.session_id, s.user_id`,
            [hashToken(text(body, 'refresh_token'))],
          );
          const user = rows[0] ? await this.userById(rows[0].user_id) : null;
          if (!rows[0] || !user) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
          return sendJson(res, 200, await this.issueSession(user, rows[0].session_id));
        }
        throw authError(400, 'unsupported_grant_type', 'Unsupported grant type');
      }
      case 'POST /logout': {
        const { user, claims } = await this.signedInUser(req);
        const scope = url.searchParams.get('scope') ?? 'global';
        if (scope === 'local') await this.pool.query('DELETE FROM auth.sessions WHERE id = $1', [claims.session_id]);
        else if (scope === 'others') {
          await this.pool.query('DELETE FROM auth.sessions WHERE user_id = $1 AND id <> $2', [user.id, claims.session_id]);
        } else await this.pool.query('DELETE FROM auth.sessions WHERE user_id = $1', [user.id]);
        return sendEmpty(res, 204);
      }
      case 'POST /recover': {
        const body = await readJson(req);
        const user = await this.userByEmail(text(body, 'email').trim());
        // The answer is the same whether or not the address has an account.
        if (user) await this.mail(user, 'recovery', url.searchParams.get('redirect_to') ?? '');
        return sendJson(res, 200, {});
      }
      case 'GET /verify': {
        const kind = url.searchParams.get('type') ?? '';
        const user = await this.redeem(url.searchParams.get('token') ?? '', kind);
        const target = new URL(this.safeRedirect(url.searchParams.get('redirect_to')));
        if (!user) {
          target.hash = new URLSearchParams({ error: 'access_denied', error_code: 'otp_expired', error_description: 'Email link is invalid or has expired' }).toString();
        } else {
          const session = await this.issueSession(user);
          target.hash = new URLSearchParams({
            access_token: session.access_token,
            expires_at: String(session.expires_at),
            expires_in: String(session.expires_in),
            refresh_token: session.refresh_token,
            token_type: 'bearer',
            type: kind,
          }).toString();
        }
        res.writeHead(303, { Location: target.toString() });
        res.end();
        return;
      }
      case 'POST /verify': {
        const body = await readJson(req);
        const user = await this.redeem(text(body, 'token_hash') || text(body, 'token'), text(body, 'type'));
        if (!user) throw authError(403, 'otp_expired', 'Email link is invalid or has expired');
        return sendJson(res, 200, await this.issueSession(user));
      }
      case 'GET /user':
        return sendJson(res, 200, userRecord((await this.signedInUser(req)).user));
      case 'PUT /user': {
        const { user } = await this.signedInUser(req);
        const password = text(await readJson(req), 'password');
        if (password) {
          if (password.length < MIN_PASSWORD_LENGTH) {
            throw authError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD_LENGTH} characters.`);
          }
          await this.pool.query('UPDATE auth.users SET password_hash = $2, updated_at = now() WHERE id = $1', [
            user.id,
            await hashPassword(password),
          ]);
        }
        return sendJson(res, 200, userRecord((await this.userById(user.id))!));
      }
      default:
        throw authError(404, 'not_found', `No such endpoint: ${route}`);
    }
  }
}
