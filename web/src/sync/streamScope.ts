// Whose view of the data a stream token gives: the rows a stream sends depend on the token's
// user, organisation and role, so a change of any of them calls for a new first synchronisation.
import { jwtDecode } from 'jwt-decode';

export function streamScope(token: string): string {
  try {
    const claims = jwtDecode<{ sub?: unknown; user_org?: unknown; user_role?: unknown }>(token);
    return JSON.stringify([claims.sub ?? null, claims.user_org ?? null, claims.user_role ?? null]);
  } catch {
    return JSON.stringify([null, null, null]);
  }
}
