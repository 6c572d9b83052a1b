import { describe, expect, test, vi } from 'vitest';
import { withLocalExpiry } from './localExpiry';
import { withSessionRenewal } from './sessionRenewal';

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', 'Content-Length': '999' } });

describe('a session answer expires on the local clock', () => {
  // The backend's clock two hours ahead of this one, and two hours behind.
  test.each([
    ['ahead', 7200],
    ['behind', -7200],
  ])('backend clock %s: expires_in counted from the sending time', async (_, skew) => {
    const localNow = 1_700_000_000_000;
    const backend = vi.fn(async () => json({ access_token: 'a', expires_in: 120, expires_at: localNow / 1000 + skew + 120, refresh_token: 'r' }));
    const fetchImpl = withLocalExpiry(backend as unknown as typeof fetch, () => localNow);
    const answer = await (await fetchImpl('http://backend/auth/v1/token?grant_type=refresh_token', { method: 'POST' })).json();
    expect(answer).toEqual({ access_token: 'a', expires_in: 120, expires_at: localNow / 1000 + 120, refresh_token: 'r' });
  });

  test('other answers, refusals and bodies without a lifetime pass unchanged', async () => {
    const cases: [string, Response][] = [
      ['http://backend/rest/v1/file_nodes', json({ expires_in: 5, expires_at: 1 })],
      ['http://backend/auth/v1/token', json({ error: 'invalid_grant', expires_at: 1 }, 400)],
      ['http://backend/auth/v1/token', json({ user: { id: 'u' }, expires_at: 1 })],
      ['http://backend/auth/v1/token', new Response('not json', { status: 200 })],
    ];
    for (const [url, response] of cases) {
      const fetchImpl = withLocalExpiry((async () => response) as unknown as typeof fetch);
      expect(await fetchImpl(url)).toBe(response);
    }
  });
});

describe('a table request refused for its token', () => {
  const refused = () => json({ code: 'PGRST301', message: 'JWT expired or invalid' }, 401);

  test('is sent once more with the renewed token, body and all', async () => {
    const sent: { auth: string | null; body: unknown }[] = [];
    const backend = vi.fn(async (_: RequestInfo | URL, init?: RequestInit) => {
      const auth = new Headers(init?.headers).get('Authorization');
      sent.push({ auth, body: init?.body });
      return auth === 'Bearer new' ? json([{ id: 'x' }], 201) : refused();
    });
    const renew = vi.fn(async () => 'new');
    const fetchImpl = withSessionRenewal(backend as unknown as typeof fetch, renew);
    const answer = await fetchImpl('http://backend/rest/v1/file_nodes', { method: 'POST', headers: { Authorization: 'Bearer old' }, body: '[{"id":"x"}]' });
    expect(answer.status).toBe(201);
    expect(renew).toHaveBeenCalledWith('old', 'JWT expired or invalid');
    expect(sent).toEqual([
      { auth: 'Bearer old', body: '[{"id":"x"}]' },
      { auth: 'Bearer new', body: '[{"id":"x"}]' },
    ]);
  });

  test.each([
    ['no token to be had', 'http://backend/rest/v1/file_nodes', async () => null],
    ['the same token again', 'http://backend/rest/v1/file_nodes', async () => 'old'],
    ['an account request', 'http://backend/auth/v1/user', async () => 'new'],
  ])('is answered with its refusal when there is %s', async (_, url, renew) => {
    const backend = vi.fn(async () => refused());
    const fetchImpl = withSessionRenewal(backend as unknown as typeof fetch, renew);
    expect((await fetchImpl(url, { headers: { Authorization: 'Bearer old' } })).status).toBe(401);
    expect(backend).toHaveBeenCalledTimes(1);
  });
});
