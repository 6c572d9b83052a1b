// The account operations the backend client uses: sign-up with a confirmation mail, password
// sign-in, refresh, sign-out, the recovery mail, verification of mailed links, and the user record;
// and the pages the mailed links open. A password change or reset and a sign-out end sessions
// (their refresh tokens go with them); a mailed link works once (see mailedLinks.ts). Answers do
// not tell whether an address has an account: not by their text, nor by the time they take.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type pg from 'pg';
import { sendOutcome, sendPasswordForm } from './accountPages.ts';
import { authError, weakPassword } from './authError.ts';
import { KiB, readForm, readJson, sendEmpty, sendJson } from './http.ts';
import type { Mailbox } from './mailbox.ts';
import { MailedLinks } from './mailedLinks.ts';
import { changePassword } from './passwordChange.ts';
import { PasswordSignIn } from './passwordSignIn.ts';
import { hashPassword } from './passwords.ts';
import { isValidPassword, PASSWORD_RULE } from '../../web/src/auth/signUpValidity.ts';
import { SessionIssuer } from './sessionIssuer.ts';
import { callerOf } from './sessions.ts';
import type { Claims, Tokens } from './tokens.ts';
import { unregistered, userRecord, Users, type UserRow } from './users.ts';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const BODY_LIMIT = 64 * KiB;
const RESET_FORM_PATH = '/auth/v1/reset-password';
const CONFIRM_FORM_PATH = '/auth/v1/confirm-signup';
// A sign-up or a reset request writes (and mails) only for some addresses: both answer no sooner
// than this after they came, so that the time of the answer tells no stranger which.
const EVEN_ANSWER_MS = 300;

const notBefore = (at: number) => new Promise<void>((resolve) => setTimeout(resolve, Math.max(0, at - Date.now())));

/** Sends the browser on to the outcome page of a mailed link. */
function redirectTo(res: ServerResponse, step: 'confirmed' | 'password' | 'expired'): void {
  res.writeHead(303, { Location: `/auth/v1/done?step=${step}`, 'Cache-Control': 'no-store' });
  res.end();
}

type Route = (req: IncomingMessage, res: ServerResponse, url: URL) => Promise<void>;

function text(body: unknown, key: string): string {
  const value = (body as Record<string, unknown> | null)?.[key];
  return typeof value === 'string' ? value : '';
}

/** The auth endpoints below /auth/v1: each reads its request and answers through the units above. */
export class AuthService {
  private readonly users: Users;
  private readonly links: MailedLinks;
  private readonly sessions: SessionIssuer;
  private readonly passwordSignIn: PasswordSignIn;

  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    mailbox: Mailbox,
    apiUrl: () => string,
  ) {
    this.users = new Users(pool);
    this.links = new MailedLinks(pool, mailbox, apiUrl, this.users);
    this.sessions = new SessionIssuer(pool, tokens, this.users);
    this.passwordSignIn = new PasswordSignIn(this.users, this.sessions);
  }

  private async signedInUser(req: IncomingMessage): Promise<{ user: UserRow; claims: Claims }> {
    const caller = await callerOf(this.pool, this.tokens, req.headers.authorization);
    if ('invalid' in caller && caller.invalid === 'session') {
      throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    }
    const claims = 'claims' in caller ? caller.claims : null;
    const user = claims?.sub && claims.role === 'authenticated' ? await this.users.byId(claims.sub) : null;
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
    [`POST ${CONFIRM_FORM_PATH.slice('/auth/v1'.length)}`, (req, res) => this.confirmWithPassword(req, res)],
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
    // A confirmed address is answered as a new one would be (with an id of no account), and
    // nothing of it changes: the answer tells no stranger that the address has an account.
    const user = await this.links.signUp(email, password);
    await notBefore(answerAt);
    return sendJson(res, 200, userRecord(user ?? unregistered(email)));
  }

  private async grantToken(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const body = await readJson(req, BODY_LIMIT);
    const grant = url.searchParams.get('grant_type');
    if (grant === 'password') {
      const signedIn = await this.passwordSignIn.signIn(
        text(body, 'email').trim(),
        text(body, 'password'),
        req.socket.remoteAddress ?? '',
        req.headers['user-agent'] ?? '',
      );
      return sendJson(res, 200, signedIn);
    }
    if (grant === 'refresh_token') return sendJson(res, 200, await this.sessions.refresh(text(body, 'refresh_token')));
    throw authError(400, 'unsupported_grant_type', 'Unsupported grant type');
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
    const user = await this.users.byEmail(text(body, 'email').trim());
    // The answer is the same whether or not the address has an account.
    if (user) await this.links.sendReset(user);
    await notBefore(answerAt);
    return sendJson(res, 200, {});
  }

  /**
   * A mailed link: a confirmation completes here, unless it asks for the password (a repeated
   * sign-up's); a reset and such a confirmation show the password form.
   */
  private async openMailedLink(res: ServerResponse, url: URL): Promise<void> {
    const kind = url.searchParams.get('type') ?? '';
    const token = url.searchParams.get('token') ?? '';
    if (kind === 'recovery' || kind === 'signup') {
      const holder = await this.links.holderOf(token, kind);
      if (!holder) return kind === 'recovery' ? sendOutcome(res, 'expired') : redirectTo(res, 'expired');
      if (kind === 'recovery') return sendPasswordForm(res, RESET_FORM_PATH, token);
      if (holder.choosesPassword) return sendPasswordForm(res, CONFIRM_FORM_PATH, token, undefined, 'signup');
    }
    const user = kind === 'signup' ? await this.links.redeem(token, kind) : null;
    return redirectTo(res, user ? 'confirmed' : 'expired');
  }

  /** The password form of a repeated sign-up's confirmation sent back: the address is confirmed with that password. */
  private async confirmWithPassword(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const form = await readForm(req, BODY_LIMIT);
    const token = form.get('token') ?? '';
    const password = form.get('password') ?? '';
    if (!(await this.links.holderOf(token, 'signup'))) return sendOutcome(res, 'expired');
    if (!isValidPassword(password)) return sendPasswordForm(res, CONFIRM_FORM_PATH, token, `${PASSWORD_RULE}.`, 'signup');
    if (password !== form.get('confirmation')) return sendPasswordForm(res, CONFIRM_FORM_PATH, token, 'The two passwords differ.', 'signup');
    const user = await this.links.redeem(token, 'signup', await hashPassword(password));
    return redirectTo(res, user ? 'confirmed' : 'expired');
  }

  /** The new-password form sent back: the password is set, or the form comes again with the reason. */
  private async resetPassword(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const form = await readForm(req, BODY_LIMIT);
    const token = form.get('token') ?? '';
    const password = form.get('password') ?? '';
    const holder = await this.links.holderOf(token, 'recovery');
    if (!holder) return sendOutcome(res, 'expired');
    if (!isValidPassword(password)) return sendPasswordForm(res, RESET_FORM_PATH, token, `${PASSWORD_RULE}.`);
    if (password !== form.get('confirmation')) return sendPasswordForm(res, RESET_FORM_PATH, token, 'The two passwords differ.');
    if (!(await changePassword(this.pool, holder.userId, password, null, token))) return sendOutcome(res, 'expired');
    return redirectTo(res, 'password');
  }

  private async showOutcome(res: ServerResponse, url: URL): Promise<void> {
    const step = url.searchParams.get('step');
    return sendOutcome(res, step === 'confirmed' || step === 'password' ? step : 'expired');
  }

  private async verify(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await readJson(req, BODY_LIMIT);
    const user = await this.links.redeem(text(body, 'token_hash') || text(body, 'token'), text(body, 'type'));
    if (!user) throw authError(403, 'otp_expired', 'Email link is invalid or has expired');
    return sendJson(res, 200, await this.sessions.issue(user));
  }

  private async getUser(req: IncomingMessage, res: ServerResponse): Promise<void> {
    return sendJson(res, 200, userRecord((await this.signedInUser(req)).user));
  }

  private async updateUser(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const { user, claims } = await this.signedInUser(req);
    const password = text(await readJson(req, BODY_LIMIT), 'password');
    if (password) {
      if (!isValidPassword(password)) throw weakPassword();
      await changePassword(this.pool, user.id, password, String(claims.session_id));
    }
    return sendJson(res, 200, userRecord((await this.users.byId(user.id))!));
  }
}
