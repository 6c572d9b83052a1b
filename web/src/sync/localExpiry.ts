// A session's expiry on this computer's clock. The backend answers a new session with its
// lifetime (`expires_in`) and with the moment it ends (`expires_at`) on the backend's own clock;
// a computer whose clock is hours off would take a live token for expired, or an expired one for
// live, and the backend client judges `expires_at` against the local clock. The answer's
// `expires_at` is replaced with the lifetime counted from when the request was sent, so it can
// only err early. (The backend client reads every answer through the fetch it is given, and has
// no setting of its own for this.)

const SESSION_PATHS = /\/auth\/v1\/(token|verify)$/;

/** `fetchImpl` with the expiry of every session answer moved onto the local clock. */
export function withLocalExpiry(fetchImpl: typeof fetch, now: () => number = Date.now): typeof fetch {
  return async (input, init) => {
    const sentAt = now();
    const response = await fetchImpl(input, init);
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (!response.ok || !SESSION_PATHS.test(new URL(url, 'http://localhost').pathname)) return response;
    let body: unknown;
    try {
      body = await response.clone().json();
    } catch {
      return response;
    }
    if (typeof body !== 'object' || body === null) return response;
    const session = body as { expires_in?: unknown; expires_at?: unknown };
    if (typeof session.expires_in !== 'number' || !Number.isFinite(session.expires_in)) return response;
    session.expires_at = Math.floor(sentAt / 1000) + session.expires_in;
    const headers = new Headers(response.headers);
    headers.delete('content-length');
    headers.delete('content-encoding');
    return new Response(JSON.stringify(session), { status: response.status, statusText: response.statusText, headers });
  };
}
