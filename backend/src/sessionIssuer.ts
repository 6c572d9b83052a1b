// Sessions as the backend client holds them: an access token with the user's role and
// organisation, and a refresh token that is used up by the next refresh of its session. A session
// is the family of its refresh tokens: a token used again after its refresh (a copy of it, in
// someone else's hands or in the owner's) ends the session, every token of it included.
import type pg from 'pg';
import { authError } from './authError.ts';
import { hashToken, randomToken, type Claims, type Tokens } from './tokens.ts';
import { userRecord, type UserRow, type Users } from './users.ts';

export class SessionIssuer {
  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly users: Users,
  ) {}

  /** The claims of a user's access token: the role and organisation from the user's profile. */
  private async claimsFor(user: UserRow, sessionId: string): Promise<Claims> {
    const { rows } = await this.pool.query<{ org_id: string | null; user_role: string | null }>('SELECT org_id, user_role FROM public.user_profiles WHERE id = $1', [
      user.id,
    ]);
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

  /** A new session of the user, or the next tokens of session `sessionId`. */
  async issue(user: UserRow, sessionId?: string) {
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

  /** Uses up a refresh token and issues the next one of its session; a token used up before ends its session. */
  async refresh(refreshToken: string) {
    const hash = hashToken(refreshToken);
    const { rows } = await this.pool.query<{ session_id: string; user_id: string }>(
      `UPDATE auth.refresh_tokens r SET revoked = true FROM auth.sessions s
        WHERE r.token_hash = $1 AND NOT r.revoked AND s.id = r.session_id RETURNING r.session_id, s.user_id`,
      [hash],
    );
    if (!rows[0])
      await this.pool.query('DELETE FROM auth.sessions WHERE id = (SELECT session_id FROM auth.refresh_tokens WHERE token_hash = $1 AND revoked)', [hash]);
    const user = rows[0] ? await this.users.byId(rows[0].user_id) : null;
    if (!rows[0] || !user) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    return this.issue(user, rows[0].session_id);
  }
}
