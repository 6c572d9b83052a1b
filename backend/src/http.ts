// A small HTTP layer: cross-origin headers, JSON bodies and answers.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { HttpError } from './httpError.ts';
import { readBody } from './requestBody.ts';

export { HttpError };

export const CORS_HEADERS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
  'Access-Control-Allow-Headers':
    'authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, range, x-client-info, x-supabase-api-version, x-retry-count, x-upload-transaction',
  'Access-Control-Expose-Headers': 'content-range, content-location',
  'Access-Control-Max-Age': '600',
};

export const KiB = 1024;
export const MiB = 1024 * KiB;

/** Reads a JSON body of at most `limit` bytes (see readBody). */
export async function readJson(req: IncomingMessage, limit: number): Promise<unknown> {
  const body = await readBody(req, limit);
  if (body.length === 0) return {};
  try {
    return JSON.parse(body.toString('utf8'));
  } catch {
    throw new HttpError(400, { message: 'The request body is not JSON' });
  }
}

/** Reads an HTML form's fields (application/x-www-form-urlencoded) of at most `limit` bytes. */
export async function readForm(req: IncomingMessage, limit: number): Promise<URLSearchParams> {
  return new URLSearchParams((await readBody(req, limit)).toString('utf8'));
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
      // A body that came too slowly is not waited for again; any other unread one is dropped.
      if (failure.status === 408) res.once('finish', () => req.socket.destroy());
      else discardBody(req);
      if (!res.headersSent) sendJson(res, failure.status, failure.body, failure.headers);
      else res.end();
    });
  };
}
