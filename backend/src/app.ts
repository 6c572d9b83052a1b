// The stand-in as one unit: schema set-up, the API server (accounts and tables) and the sync servers.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type pg from 'pg';
import { AuthService } from './auth.ts';
import { createPool, inTransaction } from './db.ts';
import { schemaSql } from './ddl.ts';
import { HttpError, sendEmpty, withErrors } from './http.ts';
import { startLogCompaction } from './logCompaction.ts';
import { Mailbox } from './mailbox.ts';
import { RestService, describeDatabaseError } from './rest.ts';
import type { Settings } from './settings.ts';
import { StreamSlots } from './streamSlots.ts';
import { CursorSigner } from './syncCursor.ts';
import { SyncServer } from './syncServer.ts';
import { Tokens } from './tokens.ts';

export interface RunningBackend {
  apiUrl: string;
  syncUrls: string[];
  pool: pg.Pool;
  stop(): Promise<void>;
}

export function migrate(pool: pg.Pool): Promise<void> {
  return inTransaction(pool, async (client) => {
    await client.query('SELECT pg_advisory_xact_lock(73460002)');
    for (const sql of schemaSql()) await client.query(sql);
  });
}

// The connections to PostgreSQL: the sync streams have a share of their own, so that however
// many streams are open, sign-in and the table interface always find a connection.
const API_CONNECTIONS = 14;
const STREAM_CONNECTIONS = 6;

export async function startBackend(settings: Settings): Promise<RunningBackend> {
  const pool = createPool(settings, API_CONNECTIONS);
  const streamPool = createPool(settings, STREAM_CONNECTIONS);
  await migrate(pool);
  const tokens = new Tokens(settings.jwtSecret, settings.accessTokenSeconds);
  let apiUrl = '';
  const auth = new AuthService(pool, tokens, new Mailbox(settings.mailboxFile), () => apiUrl);
  const rest = new RestService(pool, tokens, settings.maxRows, settings.uploadIdleMs);

  const api: Server = createServer(
    withErrors(
      async (req, res, url) => {
        if (url.pathname.startsWith('/auth/v1/')) return auth.handle(req, res, url);
        if (url.pathname.startsWith('/rest/v1/')) return rest.handle(req, res, url);
        if (url.pathname === '/health') return sendEmpty(res, 200);
        throw new HttpError(404, { message: 'Not found' });
      },
      (error) => {
        console.error('request failed:', error instanceof Error ? error.message : error);
        return describeDatabaseError(error, false);
      },
    ),
  );
  await new Promise<void>((resolve, reject) => {
    api.once('error', reject);
    api.listen(settings.apiPort, settings.host, resolve);
  });
  apiUrl = `http://${settings.host}:${(api.address() as AddressInfo).port}`;

  const slots = new StreamSlots();
  const cursors = new CursorSigner(settings.jwtSecret);
  const syncServers = settings.syncPorts.map(
    () => new SyncServer(streamPool, tokens, settings.database, slots, cursors, settings.syncHeartbeatMs, settings.syncStallMs),
  );
  const syncUrls: string[] = [];
  for (const [i, server] of syncServers.entries()) syncUrls.push(await server.start(settings.host, settings.syncPorts[i]));
  await pool.query('DELETE FROM ps_servers');
  for (const [i, url] of syncUrls.entries()) await pool.query('INSERT INTO ps_servers (server_url, position) VALUES ($1, $2)', [url, i]);
  const stopCompaction = startLogCompaction(pool, settings.logCompactSeconds, settings.logRetentionSeconds);

  return {
    apiUrl,
    syncUrls,
    pool,
    async stop() {
      await stopCompaction();
      await rest.staging.stop();
      await Promise.all(syncServers.map((s) => s.stop()));
      const closed = new Promise<void>((resolve) => api.close(() => resolve()));
      api.closeAllConnections();
      await closed;
      await Promise.all([pool.end(), streamPool.end()]);
    },
  };
}
