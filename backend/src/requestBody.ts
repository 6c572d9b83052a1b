// Reads a request's body as it streams in, up to a limit of its route and only as long as it keeps
// coming: a body larger than the limit is refused before it is read (when its length is declared)
// or as soon as it passes the limit, and a body that stalls, or trickles in slower than a slow
// field link would send it, is given up. Nothing beyond the limit is ever held.
import type { IncomingMessage } from 'node:http';
import { HttpError } from './httpError.ts';

/** A body that sends nothing for this long is given up. */
const IDLE_MS = 10_000;
/** After this long a body must have come at least at MIN_BYTES_PER_SECOND on average. */
const GRACE_MS = 10_000;
const MIN_BYTES_PER_SECOND = 64 * 1024;

export const tooLarge = (limit: number) => new HttpError(413, { code: 'PGRST413', message: `The request body is larger than ${limit} bytes` });

export const tooSlow = () => new HttpError(408, { code: 'PGRST408', message: 'The request body did not arrive in time' }, { Connection: 'close' });

export function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
  const declared = Number(req.headers['content-length'] ?? 0);
  if (declared > limit) return Promise.reject(tooLarge(limit));
  if (req.readableEnded) return Promise.resolve(Buffer.alloc(0));
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    const started = Date.now();
    let idle: NodeJS.Timeout | undefined;
    const finish = (error: HttpError | Error | null) => {
      clearTimeout(idle);
      clearInterval(pace);
      req.off('data', onData);
      req.off('end', onEnd);
      req.off('error', onError);
      req.off('close', onClose);
      if (error) reject(error);
      else resolve(Buffer.concat(chunks, size));
    };
    const keepWaiting = () => {
      clearTimeout(idle);
      idle = setTimeout(() => finish(tooSlow()), IDLE_MS);
    };
    const pace = setInterval(() => {
      const late = Date.now() - started - GRACE_MS;
      if (late > 0 && size < (late / 1000) * MIN_BYTES_PER_SECOND) finish(tooSlow());
    }, 1000);
    const onData = (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) return finish(tooLarge(limit));
      chunks.push(chunk);
      keepWaiting();
    };
    const onEnd = () => finish(null);
    const onError = (error: Error) => finish(error);
    const onClose = () => finish(new Error('The client closed the request before its body was complete'));
    req.on('data', onData);
    req.on('end', onEnd);
    req.on('error', onError);
    req.on('close', onClose);
    keepWaiting();
  });
}
