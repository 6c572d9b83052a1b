// A sync server: answers HEAD /probes/liveness and streams the changes a user may see. A client
// without a position, or with one older than the compacted change log, first gets a full
// synchronisation (its rows, then the changes made while they were read, then a checkpoint),
// then every later change from the durable change log; a client with a position resumes after it,
// and one whose first synchronisation was cut off goes on after the cursor of its last rows.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { EventEmitter } from 'node:events';
import type { AddressInfo } from 'node:net';
import pg from 'pg';
import { asUser } from './db.ts';
import { HttpError, KiB, readJson, sendEmpty, sendJson, withErrors } from './http.ts';
import { callerOf } from './sessions.ts';
import { needsFirstSync, resumableFrom, sendSnapshot } from './snapshot.ts';
import type { CursorSigner } from './syncCursor.ts';
import type { StreamSlots } from './streamSlots.ts';
import type { RemoteChange } from '../../web/src/db/remoteChange.ts';
import { StreamWriter } from './streamWriter.ts';
import { BatchSizer } from './batchSizer.ts';
import type { Claims, Tokens } from './tokens.ts';

const BATCH_ROWS = 5000;
const KEEPALIVE_MS = 15_000;
const BODY_LIMIT = 16 * KiB;

/** One LISTEN connection per server wakes every open stream when the change log grows. */
class ChangeSignal extends EventEmitter {
  private client: pg.Client | null = null;
  /** Counts the wake-ups, so a reader that read before one came does not miss it while it was busy. */
  generation = 0;

  async start(config: pg.ClientConfig): Promise<void> {
    this.client = new pg.Client(config);
    this.client.on('notification', () => {
      this.generation++;
      this.emit('change');
    });
    this.client.on('error', () => undefined);
    await this.client.connect();
    await this.client.query('LISTEN ps_changes');
  }

  async stop(): Promise<void> {
    await this.client?.end().catch(() => undefined);
    this.client = null;
  }

  /** Waits for a wake-up after `since` (a generation read before the last look at the log). */
  wait(ms: number, signal: AbortSignal, since: number): Promise<'change' | 'timeout'> {
    if (this.generation !== since) return Promise.resolve('change');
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
  private readonly streams = new Set<StreamWriter>();

  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly databaseConfig: pg.ClientConfig,
    private readonly slots: StreamSlots,
    private readonly cursors: CursorSigner,
    private readonly heartbeatMs = 5000,
    private readonly stallMs = 10_000,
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
    for (const stream of this.streams) stream.close();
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
    const since = performance.now();
    const caller = await callerOf(this.pool, this.tokens, req.headers.authorization);
    const claims = 'claims' in caller ? caller.claims : null;
    if (!claims || claims.role !== 'authenticated') throw new HttpError(401, { message: 'Invalid or expired token' });
    const body = (await readJson(req, BODY_LIMIT)) as { position?: unknown; resume?: unknown } | null;
    const position = typeof body?.position === 'string' && /^\d+$/.test(body.position) ? body.position : null;

    res.writeHead(200, { 'Content-Type': 'application/x-ndjson', 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });
    // The reader counts as connected from here, also when there is nothing new to send yet.
    res.flushHeaders();
    const out = new StreamWriter(res, this.stallMs);
    out.startHeartbeat(this.heartbeatMs);
    this.streams.add(out);
    const user = String(claims.sub);
    this.slots.admit(user, out, since);
    try {
      await this.stream(claims, position, position === null ? body?.resume : undefined, out);
    } catch (error) {
      if (!out.signal.aborted) console.error('sync stream failed:', error instanceof Error ? error.message : error);
    } finally {
      this.streams.delete(out);
      this.slots.release(user, out);
      out.close();
    }
  }

  private async stream(claims: Claims, start: string | null, resume: unknown, out: StreamWriter): Promise<void> {
    const signal = out.signal;
    const fresh = start === null || (await needsFirstSync(this.pool, claims, start));
    const organisation = typeof claims.user_org === 'string' ? claims.user_org : null;
    // A first synchronisation cut off goes on after the last rows message the reader took, when it can.
    const from = resume === undefined ? null : await resumableFrom(this.pool, claims, this.cursors, resume);
    let position = fresh ? await sendSnapshot(this.pool, claims, out, this.cursors, from) : start!;
    const expiresAt = Number(claims.exp ?? 0) * 1000;
    // After a first synchronisation the checkpoint waits until the changes made meanwhile are sent.
    let unconfirmed = fresh;
    const sizer = new BatchSizer(BATCH_ROWS);
    while (!signal.aborted && Date.now() < expiresAt) {
      const generation = this.signal.generation;
      const rows = await asUser(this.pool, claims, async (client) => {
        // A user moved to another organisation (or out of one) sees other rows: the stream ends
        // here, and the reader's next one starts with a new first synchronisation.
        const now = (await client.query<{ org: string | null }>('SELECT auth.org() AS org')).rows[0].org;
        if (now !== organisation) return null;
        return (
          await client.query<{ seq: string; tbl: string; op: RemoteChange['op']; row_id: string; data: Record<string, unknown> | null }>(
            `SELECT seq::text AS seq, tbl, op, row_id, data FROM ps_change_log WHERE ps_change_log.seq > $1::bigint ORDER BY ps_change_log.seq LIMIT ${sizer.limit}`,
            [position],
          )
        ).rows;
      });
      if (rows === null) return;
      if (rows.length > 0) {
        sizer.measure(rows);
        position = rows[rows.length - 1].seq;
        await out.sendChanges(
          'changes',
          rows.map((r) => ({ table: r.tbl, op: r.op, id: r.row_id, ...(r.data ? { data: r.data } : {}) })),
          (last) => ({ position: rows[last].seq }),
        );
        unconfirmed = true;
        continue;
      }
      if (unconfirmed) {
        await out.send({ type: 'checkpoint', position });
        unconfirmed = false;
      }
      const woken = await this.signal.wait(Math.min(KEEPALIVE_MS, Math.max(0, expiresAt - Date.now())), signal, generation);
      if (woken === 'timeout' && !signal.aborted) await out.send({ type: 'keepalive' });
    }
  }
}

export { sendJson };
