// Requests to the backend that give up when no answer comes in time: over a link that went dead
// without closing (a dropped Wi-Fi, a NAT that forgot the connection) a request would otherwise
// wait for the system's own timeout, many minutes, and the upload queue and sign-in with it.
// A request given up fails like any lost link, and its caller tries again.

/** How long any request waits for its whole answer, before the time its body takes to send. */
export const REQUEST_DEADLINE_MS = 30_000;
/** The slowest upload speed a request's body is given time for. */
export const SLOWEST_SEND_BYTES_PER_SECOND = 64 * 1024;

export class RequestTimeout extends Error {
  override name = 'TimeoutError';
  constructor(ms: number) {
    super(`No answer from the backend within ${Math.ceil(ms / 1000)} s`);
  }
}

function bodyBytes(body: BodyInit | null | undefined): number {
  if (typeof body === 'string') return new TextEncoder().encode(body).length;
  if (body instanceof Blob) return body.size;
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return body.byteLength;
  return 0;
}

/**
 * `fetchImpl` with a deadline on each request, `deadlineMs` and more for a long body; it holds
 * until the answer's body is read as well.
 */
export function withDeadline(fetchImpl: typeof fetch, deadlineMs = REQUEST_DEADLINE_MS): typeof fetch {
  return (input, init = {}) => {
    const ms = deadlineMs + (bodyBytes(init.body) / SLOWEST_SEND_BYTES_PER_SECOND) * 1000;
    const deadline = new AbortController();
    const timer = setTimeout(() => deadline.abort(new RequestTimeout(ms)), ms);
    const signal = init.signal ? AbortSignal.any([init.signal, deadline.signal]) : deadline.signal;
    return fetchImpl(input, { ...init, signal }).catch((error: unknown) => {
      clearTimeout(timer);
      throw error;
    });
  };
}
