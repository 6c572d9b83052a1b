// A small HTTP layer: cross-origin headers, JSON bodies and answers.
import type { IncomingMessage, ServerResponse } from 'node:http';

export const CORS_HEADERS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
  'Access-Control-Allow-Headers':
    'authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, range, x-client-info, x-supabase-api-version, x-retry-count',
  'Access-Control-Expose-Headers': 'content-range, content-location',
  'Access-Control-Max-Age': '600',
};

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: Record<string, unknown>,
    readonly headers: Record<string, string> = {},
  ) {
    super(String(body.message ?? body.msg ?? status));
  }
}

export const KiB = 1024;
export const MiB = 1024 * KiB;

const tooLarge = (limit: number) => new HttpError(413, { code: 'PGRST413', message: `The request body is larger than ${limit} bytes` });

/**
 * Reads a JSON body of at most `limit` bytes. A larger one is refused before it is read (when its
 * length is declared) or as soon as it passes the limit, and never held whole.
 */
export async function readJson(req: IncomingMessage, limit: number): Promise<unknown> {
  const declared = Number(req.headers['content-length'] ?? 0);
  if (declared > limit) throw tooLarge(limit);
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > limit) throw tooLarge(limit);
    chunks.push(chunk as Buffer);
  }
  if (size === 0) return {};
  try {
    return JSON.parse(Buffer.concat(chunks).toString('utf8'));
  } catch {
    throw new HttpError(400, { message: 'The request body is not JSON' });
  }
}

/** Reads an HTML form's fields (application/x-www-form-urlencoded) of at most `limit` bytes. */
export async function readForm(req: IncomingMessage, limit: number): Promise<URLSearchParams> {
  const declared = Number(req.headers['content-length'] ?? 0);
  if (declared > limit) throw tooLarge(limit);
  let text = '';
  for await (const chunk of req) {
    text += (chunk as Buffer).toString('latin1');
    if (text.length > limit) throw tooLarge(limit);
  }
  return new URLSearchParams(Buffer.from(text, 'latin1').toString('utf8'));
}

// What is left of a refused body is read and dropped (a client that is still sending then sees
// the answer), for a few seconds at most.
const DISCARD_MS = 5000;

function discardBody(req: IncomingMessage): void {
  if (req.readableEnded) return;
  const timer = setTimeout(() => req.socket.destroy(), DISCARD_MS);
  timer.unref();
  req.on('end', () => clearTimeout(timer));
  req.on('close', () => clearTimeout(timer));
  req.resume();
}

export function sendJson(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, { ...CORS_HEADERS, ...(text ? { 'Content-Type': 'application/json' } : {}), ...headers });
  res.end(text);
}

export function sendEmpty(res: ServerResponse, status: number, headers: Record<string, string> = {}): void {
  res.writeHead(status, { ...CORS_HEADERS, ...headers });
  res.end();
}

export type Handler = (req: IncomingMessage, res: ServerResponse, url: URL) => Promise<void>;

/** Wraps a handler: answers pre-flight requests and turns thrown errors into JSON answers. */
export function withErrors(handler: Handler, describe: (error: unknown) => HttpError): (req: IncomingMessage, res: ServerResponse) => void {
  return (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (req.method === 'OPTIONS') return sendEmpty(res, 204);
    handler(req, res, url).catch((error: unknown) => {
      const failure = error instanceof HttpError ? error : describe(error);
      if (failure.status === 413) discardBody(req);
      if (!res.headersSent) sendJson(res, failure.status, failure.body, failure.headers);
      else res.end();
    });
  };
}
