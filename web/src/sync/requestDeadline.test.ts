import { afterEach, expect, test, vi } from 'vitest';
import { REQUEST_DEADLINE_MS, SLOWEST_SEND_BYTES_PER_SECOND, withDeadline } from './requestDeadline';

afterEach(() => vi.useRealTimers());

/** A fetch whose answer never comes, as over a dead link; it fails only when its signal aborts. */
const deadLink = () =>
  vi.fn((_input: unknown, init?: RequestInit) => new Promise<Response>((_, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal!.reason))));

test.each([
  { body: undefined, waitMs: REQUEST_DEADLINE_MS, text: 'No answer from the backend within 30 s' },
  { body: 'x'.repeat(SLOWEST_SEND_BYTES_PER_SECOND * 10), waitMs: REQUEST_DEADLINE_MS + 10_000, text: 'No answer from the backend within 40 s' },
])('a request without an answer fails after its deadline ($text)', async ({ body, waitMs, text }) => {
  vi.useFakeTimers();
  const request = withDeadline(deadLink() as unknown as typeof fetch)('http://127.0.0.1:1/rest', { method: 'POST', body });
  const failed = expect(request).rejects.toMatchObject({ name: 'TimeoutError', message: text });
  await vi.advanceTimersByTimeAsync(waitMs - 1);
  let settled = false;
  void request.catch(() => (settled = true));
  await Promise.resolve();
  expect(settled).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  await failed;
});

test("the caller's own abort still ends the request, and an answer in time passes through", async () => {
  const caller = new AbortController();
  const request = withDeadline(deadLink() as unknown as typeof fetch)('http://127.0.0.1:1/rest', { signal: caller.signal });
  caller.abort(new Error('given up by the caller'));
  await expect(request).rejects.toThrow('given up by the caller');
  const answer = new Response('[]');
  expect(await withDeadline(async () => answer)('http://127.0.0.1:1/rest')).toBe(answer);
});
