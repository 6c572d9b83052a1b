// A sync server: answers HEAD /probes/liveness and streams the changes a user may see. A client
// without a position first gets a full synchronisation (a consistent snapshot of its rows and the
// change-log position it stands at), then every later change from the durable change log; a
// client with a position resumes after it.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { EventEmitter } from 'node:events';
import type { AddressInfo } from 'node:net';
import pg from 'pg';
import { asUser, type Claims } from './db.ts';
import { ident } from './ddl.ts';
import { HttpError, readJson, sendEmpty, sendJson, withErrors } from './http.ts';
import { declarations } from './tables.ts';
import { bearer, type Tokens } from './tokens.ts';

const BATCH_ROWS = 5000;
/** How often an idle stream sends a heartbeat, unless the settings say otherwise. */
export const DEFAULT_HEARTBEAT_MS = 5000;
/** An idle stream looks at the change log this often even without a notification. */
const POLL_MS = 10_000;

type Send = (message: unknown) => Promise<void>;

/** One LISTEN connection per server wakes every open stream when the change log grows. */
class ChangeSignal extends EventEmitter {
  private client: pg.Client | null = null;

  async start(config: pg.ClientConfig): Promise<void> {
    this.client = new pg.Client(config);
    this.client.on('notification', () => this.emit('change'));
    this.client.on('error', () => undefined);
    await this.client.connect();
    await this.client.query('LISTEN ps_changes');
  }

  async stop(): Promise<void> {
    await this.client?.end().catch(() => undefined);
    this.client = null;
  }

  wait(ms: number, signal: AbortSignal): Promise<'change' | 'timeout'> {
    return new Promise((resolve) => {
      const done = (why: 'change' | 'timeout') => {
        clearTimeout(timer);
        this.off('change', onChange);
        signal.removeEventListener('abort', onAbort);
        resolve(why);
      };
      const onChange = () => done('change');
      const onAbort = () => done('timeout');
      const timer = setTimeout(() => done('timeout'), ms);
      this.on('change', onChange);
      signal.addEventListener('abort', onAbort);
    });
  }
}

export class SyncServer {
  private server: Server | null = null;
  private readonly signal = new ChangeSignal();
  private readonly streams = new Set<AbortController>();

  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly databaseConfig: pg.ClientConfig,
    private readonly heartbeatMs = DEFAULT_HEARTBEAT_MS,
  ) {
    this.signal.setMaxListeners(0);
  }

  async start(host: string, port: number): Promise<string> {
    await this.signal.start(this.databaseConfig);
    this.server = createServer(
      withErrors(
        (req, res, url) => this.handle(req, res, url),
        (error) => new HttpError(500, { message: error instanceof Error ? error.message : String(error) }),
      ),
    );
    await new Promise<void>((resolve) => this.server!.listen(port, host, resolve));
    const address = this.server.address() as AddressInfo;
    return `http://${host}:${address.port}`;
  }

  async stop(): Promise<void> {
    for (const stream of this.streams) stream.abort();
    const server = this.server;
    if (server) {
      const closed = new Promise<void>((resolve) => server.close(() => resolve()));
      server.closeAllConnections();
      await closed;
    }
    await this.signal.stop();
  }

  private async handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    if (url.pathname === '/probes/liveness' && (req.method === 'HEAD' || req.method === 'GET')) return sendEmpty(res, 200);
    if (url.pathname !== '/sync/stream' || req.method !== 'POST') throw new HttpError(404, { message: 'Not found' });
    const claims = await this.tokens.verify(bearer(req.headers.authorization));
    if (!claims || claims.role !== 'authenticated') throw new HttpError(401, { message: 'Invalid or expired token' });
    const body = (await readJson(req)) as { position?: unknown };
    const position = typeof body.position === 'string' && /^\d+$/.test(body.position) ? body.position : null;

    const abort = new AbortController();
    this.streams.add(abort);
    res.on('close', () => abort.abort());
    res.writeHead(200, { 'Content-Type': 'application/x-ndjson', 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });
    let lastWrite = 0;
    const write = (message: unknown): boolean => {
      lastWrite = Date.now();
      return res.write(JSON.stringify(message) + '\n');
    };
    // Waits while the client's buffer is full; a link that goes away ends the wait too, so that
    // the stream lets go of its database connection.
    const send: Send = (message) =>
      new Promise((resolve) => {
        if (abort.signal.aborted || write(message)) return resolve();
        const done = () => {
          res.off('drain', done);
          abort.signal.removeEventListener('abort', done);
          resolve();
        };
        res.once('drain', done);
        abort.signal.addEventListener('abort', done);
      });
    // The heartbeat: whatever the stream is doing, a line at least every heartbeatMs, so that a
    // client notices a dead link by its silence. Each write is one whole line.
    write({ type: 'keepalive', heartbeatMs: this.heartbeatMs });
    const beat = setInterval(() => {
      if (!abort.signal.aborted && Date.now() - lastWrite >= this.heartbeatMs / 2) write({ type: 'keepalive' });
    }, this.heartbeatMs / 2);
    try {
      await this.stream(claims, position, send, abort.signal);
    } catch (error) {
      if (!abort.signal.aborted) console.error('sync stream failed:', error instanceof Error ? error.message : error);
    } finally {
      clearInterval(beat);
      this.streams.delete(abort);
      res.end();
    }
  }

  private async stream(claims: Claims, start: string | null, send: Send, signal: AbortSignal): Promise<void> {
    // Listening before the first read: a change committed while this stream reads or sends marks
    // it for another read, so no wake-up is missed.
    let dirty = true;
    const onChange = () => (dirty = true);
    this.signal.on('change', onChange);
    try {
      let position = start ?? (await this.snapshot(claims, send, signal));
      if (start === null) await send({ type: 'checkpoint', position });
      const expiresAt = Number(claims.exp ?? 0) * 1000;
      let confirmed = position;
      while (!signal.aborted && Date.now() < expiresAt) {
        if (!dirty) {
          await this.signal.wait(Math.min(POLL_MS, Math.max(0, expiresAt - Date.now())), signal);
          dirty = true; // woken, or the periodic look in case a notification was lost
          continue;
        }
        dirty = false;
        // The log's head first: every visible change up to it is sent before a checkpoint names
        // it, so a checkpoint moves on even while the changes are other organisations'.
        const { head, rows } = await asUser(this.pool, claims, async (client) => {
          const head = (await client.query<{ head: string }>('SELECT ps_current_position()::text AS head')).rows[0].head;
          const found = await client.query<{ seq: string; tbl: string; op: string; row_id: string; data: Record<string, unknown> | null }>(
            `SELECT seq::text AS seq, tbl, op, row_id, data FROM ps_change_log
             WHERE ps_change_log.seq > $1::bigint AND ps_change_log.seq <= $2::bigint ORDER BY ps_change_log.seq LIMIT ${BATCH_ROWS}`,
            [position, head],
          );
          return { head, rows: found.rows };
        });
        if (rows.length > 0) {
          position = rows[rows.length - 1].seq;
          await send({
            type: 'changes',
            position,
            changes: rows.map((r) => ({ table: r.tbl, op: r.op, id: r.row_id, ...(r.data ? { data: r.data } : {}) })),
          });
          if (rows.length === BATCH_ROWS) {
            dirty = true;
            continue;
          }
        }
        if (BigInt(head) > BigInt(position)) position = head;
        if (position !== confirmed) {
          await send({ type: 'checkpoint', position });
          confirmed = position;
        }
      }
    } finally {
      this.signal.off('change', onChange);
    }
  }

  /** Sends every row the user may see, from one snapshot, and returns the log position it matches. */
  private snapshot(claims: Claims, send: Send, signal: AbortSignal): Promise<string> {
    return asUser(
      this.pool,
      claims,
      async (client) => {
        const { rows } = await client.query<{ position: string }>('SELECT ps_current_position()::text AS position');
        for (const table of declarations) {
          let after = '';
          for (;;) {
            if (signal.aborted) return rows[0].position;
            const batch = await client.query<Record<string, unknown>>(
              `SELECT * FROM ${ident(table.name)} WHERE id > $1 ORDER BY id LIMIT ${BATCH_ROWS}`,
              [after],
            );
            if (batch.rows.length === 0) break;
            await send({
              type: 'rows',
              changes: batch.rows.map(({ id, ...data }) => ({ table: table.name, op: 'PUT', id, data })),
            });
            after = String(batch.rows[batch.rows.length - 1].id);
            if (batch.rows.length < BATCH_ROWS) break;
          }
        }
        return rows[0].position;
      },
      'REPEATABLE READ',
    );
  }
}

export { sendJson };
