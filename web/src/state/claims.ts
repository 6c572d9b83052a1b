// The two claims the page reads from the backend's access token. The signature is not checked:
// the backend checks it on every request, and the page only decides what to show.
import { jwtDecode } from 'jwt-decode';

export interface AccessClaims {
  role: string | null;
  organizationId: string | null;
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Reads user_role and user_org from the token's payload (base64url, padded, UTF-8); absent or empty is null. */
export function readAccessClaims(token: string | null | undefined): AccessClaims {
  if (!token) return { role: null, organizationId: null };
  try {
    const claims = jwtDecode<Record<string, unknown>>(token);
    return { role: textOrNull(claims.user_role), organizationId: textOrNull(claims.user_org) };
  } catch (error) {
    console.error('Failed to read the access token:', error instanceof Error ? error.message : 'unreadable');
    return { role: null, organizationId: null };
  }
}
