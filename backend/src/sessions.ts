// Whether an access token's session still stands, and who its user is now. A token outlives a
// sign-out, a password change or a deleted account only until this check: every request and
// every transaction of a stream makes it. The user's role and organisation are read from the
// user's profile at that moment, so a changed role counts at once and a token never speaks for
// more than the profile grants.
import type pg from 'pg';
import { HttpError } from './http.ts';
import { bearer, type Claims, type Tokens } from './tokens.ts';

export class SessionEnded extends HttpError {
  constructor() {
    super(401, { code: 'PGRST301', message: 'The session has ended; sign in again', details: null, hint: null });
  }
}

type Queryable = Pick<pg.PoolClient, 'query'>;

/** The claims with the role and organisation of the user's profile, or null when the session is gone. */
export async function standingClaims(db: Queryable, claims: Claims): Promise<Claims | null> {
  if (claims.role !== 'authenticated') return claims;
  if (typeof claims.sub !== 'string' || typeof claims.session_id !== 'string') return null;
  const { rows } = await db.query<{ org_id: string | null; user_role: string | null }>(
    `SELECT p.org_id, p.user_role FROM auth.sessions s LEFT JOIN public.user_profiles p ON p.id = s.user_id
      WHERE s.id = $1 AND s.user_id = $2`,
    [claims.session_id, claims.sub],
  );
  if (!rows[0]) return null;
  const { user_org: _org, user_role: _role, ...rest } = claims;
  return {
    ...rest,
    ...(rows[0].user_role ? { user_role: rows[0].user_role } : {}),
    ...(rows[0].org_id ? { user_org: rows[0].org_id } : {}),
  };
}

export type Caller = { claims: Claims } | { invalid: 'token' | 'session' } | { anonymous: true };

/** Reads the caller from a request's Authorization header: a standing session, a bad token, or nobody. */
export async function callerOf(pool: pg.Pool, tokens: Tokens, authorization: string | undefined): Promise<Caller> {
  const token = bearer(authorization);
  if (!token) return { anonymous: true };
  const claims = await tokens.verify(token);
  if (!claims) return token.split('.').length === 3 ? { invalid: 'token' } : { anonymous: true };
  const standing = await standingClaims(pool, claims);
  return standing ? { claims: standing } : { invalid: 'session' };
}
