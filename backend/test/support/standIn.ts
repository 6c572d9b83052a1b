// Starts the stand-in as the run script does, for tests that speak to it from outside: a
// PostgreSQL cluster of its own under build/, the seeded demo organisation, and the server as
// a child process on free ports of 127.0.0.1.
import { randomBytes } from 'node:crypto';
import { readFile, rm } from 'node:fs/promises';
import { request } from 'node:http';
import { connect, type Socket } from 'node:net';
import { join, resolve } from 'node:path';
import pg from 'pg';
import { freePort } from '../../../tests/support/node/freePort.mjs';
import { startCluster, startServerProcess } from '../../../tests/support/node/standIn.mjs';
import { seed, DEMO_ORG_ID } from '../../src/seed.ts';
import { hashPassword } from '../../src/passwords.ts';

const backendDir = resolve(import.meta.dirname, '../..');
const repo = resolve(backendDir, '..');

export { DEMO_ORG_ID };
export const DEMO = (role: string) => `${role}@demo.brinewell.test`;

export interface StandIn {
  apiUrl: string;
  syncUrls: string[];
  /** A superuser connection, for arranging and checking what the tests need. */
  pool: pg.Pool;
  seedPassword: string;
  mailbox: string;
  /** The server's process id, for reading its memory. */
  pid: number;
  stop(): Promise<void>;
}

export async function startStandIn(name: string, settings: Record<string, string> = {}): Promise<StandIn> {
  const dir = join(repo, 'build', 'backend-tests', `${name}-${process.pid}`);
  const cluster = await startCluster(dir);
  const { pgEnv } = cluster;
  const pool = new pg.Pool({ ...cluster.connection, max: 4 });
  const seedPassword = randomBytes(9).toString('base64url');
  await seed(pool, seedPassword);

  const apiPort = await freePort();
  const syncPorts = [await freePort(), await freePort()];
  const mailbox = join(dir, 'mailbox.jsonl');
  const child = await startServerProcess('the stand-in', process.execPath, ['--import', 'tsx', 'src/main.ts'], {
    cwd: backendDir,
    env: {
      ...process.env,
      ...pgEnv,
      BACKEND_JWT_SECRET: randomBytes(48).toString('base64'),
      BACKEND_PORT: String(apiPort),
      BACKEND_SYNC_PORTS: syncPorts.join(','),
      BACKEND_MAILBOX_FILE: mailbox,
      ...settings,
    },
  });
  return {
    apiUrl: `http://127.0.0.1:${apiPort}`,
    syncUrls: syncPorts.map((p) => `http://127.0.0.1:${p}`),
    pool,
    seedPassword,
    mailbox,
    pid: child.pid!,
    async stop() {
      if (child.exitCode === null) {
        await new Promise<void>((ok) => {
          child.once('exit', () => ok());
          child.kill('SIGTERM');
        });
      }
      await pool.end();
      await cluster.stop();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** A confirmed account with a profile in `org` (made as the seeding would). */
export async function addUser(standIn: StandIn, email: string, password: string, org: string | null, role: string): Promise<string> {
  const { rows } = await standIn.pool.query<{ id: string }>(
    'INSERT INTO auth.users (email, password_hash, email_confirmed_at) VALUES ($1, $2, now()) RETURNING id',
    [email, await hashPassword(password)],
  );
  await standIn.pool.query('INSERT INTO user_profiles (id, org_id, user_role) VALUES ($1, $2, $3)', [rows[0].id, org, role]);
  return rows[0].id;
}

export interface Answer {
  status: number;
  body: any;
  headers: Headers;
}

/** One request to the API server with a JSON body (or none); the answer's body parsed when it is JSON. */
export async function call(
  standIn: StandIn,
  method: string,
  path: string,
  options: { token?: string; body?: unknown; headers?: Record<string, string> } = {},
): Promise<Answer> {
  const response = await fetch(standIn.apiUrl + path, {
    method,
    headers: {
      ...(options.token ? { Authorization: `Bearer ${options.token}` } : {}),
      ...(options.body !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...options.headers,
    },
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    redirect: 'manual',
  });
  const text = await response.text();
  let body: unknown = text;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    // not JSON: kept as text
  }
  return { status: response.status, body, headers: response.headers };
}

export interface Session {
  access_token: string;
  refresh_token: string;
  user: { id: string };
}

export async function signIn(standIn: StandIn, email: string, password: string): Promise<Session> {
  const answer = await call(standIn, 'POST', '/auth/v1/token?grant_type=password', { body: { email, password } });
  if (answer.status !== 200) throw new Error(`sign-in of ${email} failed: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body as Session;
}

export async function mails(standIn: StandIn): Promise<{ to: string; kind: string; text: string; link: string; token: string }[]> {
  const text = await readFile(standIn.mailbox, 'utf8').catch(() => '');
  return text
    .trim()
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

/**
 * A sync stream's messages, one JSON line each, until `stop` is called or the server ends it;
 * `resume` continues a first synchronisation after a rows message's cursor.
 */
export async function openStream(url: string, token: string, position: string | null, resume?: string) {
  const abort = new AbortController();
  const response = await fetch(`${url}/sync/stream`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(resume === undefined ? { position } : { position, resume }),
    signal: abort.signal,
  });
  if (!response.ok || !response.body) throw new Error(`the stream was refused: ${response.status}`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  return {
    /** The next message but heartbeats, or null when the stream has ended. */
    async next(): Promise<any | null> {
      for (;;) {
        const newline = buffered.indexOf('\n');
        if (newline >= 0) {
          const line = buffered.slice(0, newline);
          buffered = buffered.slice(newline + 1);
          const message = JSON.parse(line);
          if (message.type === 'keepalive') continue;
          return message;
        }
        const { value, done } = await reader.read().catch(() => ({ value: undefined, done: true }));
        if (done) return null;
        buffered += decoder.decode(value, { stream: true });
      }
    },
    /** Messages up to and including the next checkpoint. */
    async untilCheckpoint(): Promise<any[]> {
      const messages = [];
      for (;;) {
        const message = await this.next();
        if (!message) throw new Error('the stream ended before a checkpoint');
        messages.push(message);
        if (message.type === 'checkpoint') return messages;
      }
    },
    stop: () => abort.abort(),
  };
}

/** Polls `check` until it returns a truthy value. */
export async function until<T>(check: () => Promise<T>, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Settles within `ms` or fails: for requests that must not hang behind other clients. */
export function within<T>(ms: number, what: string, work: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout;
  return Promise.race([
    work.finally(() => clearTimeout(timer)),
    new Promise<never>((_, fail) => (timer = setTimeout(() => fail(new Error(`${what} did not answer within ${ms} ms`)), ms))),
  ]);
}

/** Opens a sync stream at `server` on a raw socket and never reads it. */
export function neverRead(server: string, token: string): Promise<Socket> {
  const { port } = new URL(server);
  const body = JSON.stringify({ position: null });
  return new Promise((resolve) => {
    const socket = connect(Number(port), '127.0.0.1', () => {
      socket.write(
        `POST /sync/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${token}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
      );
      socket.pause();
      resolve(socket);
    });
    socket.on('error', () => undefined);
  });
}

/** Posts a JSON text as it is (however large) and resolves with the answer's status. */
export function postText(standIn: StandIn, path: string, token: string, body: string, headers: Record<string, string> = {}): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = request(`${standIn.apiUrl}${path}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), ...headers },
    });
    req.on('response', (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode!));
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** The connections the servers at `urls` hold open (established, on their side). */
export async function establishedOn(urls: string[]): Promise<number> {
  const ports = new Set(urls.map((url) => Number(new URL(url).port)));
  const table = await readFile('/proc/net/tcp', 'utf8');
  return table
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields.length > 3 && fields[3] === '01' && ports.has(parseInt(fields[1].split(':')[1], 16))).length;
}
