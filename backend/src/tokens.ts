// Access tokens: HS256 JSON Web Tokens signed with the secret from the settings.
import { createHash, randomBytes } from 'node:crypto';
import { SignJWT, jwtVerify } from 'jose';

/** The claims an access token carries. */
export type Claims = Record<string, unknown> & { sub?: string; role?: string };

export class Tokens {
  private readonly key: Uint8Array;

  constructor(
    secret: string,
    readonly lifetimeSeconds: number,
  ) {
    this.key = new TextEncoder().encode(secret);
  }

  async sign(claims: Claims, now = Math.floor(Date.now() / 1000)): Promise<{ token: string; expiresAt: number }> {
    const expiresAt = now + this.lifetimeSeconds;
    const token = await new SignJWT(claims)
      .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
      .setIssuedAt(now)
      .setExpirationTime(expiresAt)
      .setIssuer('brinewell-stand-in')
      .sign(this.key);
    return { token, expiresAt };
  }

  /** The claims of a valid token, or null for a missing, malformed, forged or expired one. */
  async verify(token: string | undefined): Promise<Claims | null> {
    if (!token) return null;
    try {
      const { payload } = await jwtVerify(token, this.key, { algorithms: ['HS256'], issuer: 'brinewell-stand-in' });
      return payload as Claims;
    } catch {
      return null;
    }
  }
}

/** A random one-time or refresh token and the hash under which it is stored. */
export function randomToken(): { token: string; hash: string } {
  const token = randomBytes(32).toString('base64url');
  return { token, hash: hashToken(token) };
}

export function hashToken(token: string): string {
  return createHash('sha256').update(token).digest('hex');
}

export function bearer(header: string | undefined): string | undefined {
  const match = /^Bearer\s+(.+)$/i.exec(header ?? '');
  return match?.[1];
}
