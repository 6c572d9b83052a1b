// A request of the table interface that the backend refuses for its token (401) is sent once more
// with a renewed token, so that an upload or a server choice never stalls on a token the page
// took for live.

/** Answers a refused token with the token to use now, or null when there is none. */
export type RenewToken = (refused: string, refusal: string) => Promise<string | null>;

const RENEWED_PATHS = /\/rest\/v1\//;

function bearerOf(headers: Headers): string | null {
  const match = /^Bearer\s+(.+)$/i.exec(headers.get('Authorization') ?? '');
  return match?.[1] ?? null;
}

/** `fetchImpl` with a table request refused for its token sent again once with `renew`'s token. */
export function withSessionRenewal(fetchImpl: typeof fetch, renew: RenewToken): typeof fetch {
  return async (input, init = {}) => {
    const response = await fetchImpl(input, init);
    if (response.status !== 401) return response;
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    // A body that was a stream is spent; every request of the table interface sends text.
    if (!RENEWED_PATHS.test(url) || (init.body !== undefined && init.body !== null && typeof init.body !== 'string')) return response;
    const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
    const refused = bearerOf(headers);
    if (!refused) return response;
    const refusal = await response
      .clone()
      .json()
      .then((body: { message?: unknown }) => (typeof body?.message === 'string' ? body.message : ''))
      .catch(() => '');
    const token = await renew(refused, refusal);
    if (!token || token === refused) return response;
    headers.set('Authorization', `Bearer ${token}`);
    return fetchImpl(input, { ...init, headers });
  };
}
