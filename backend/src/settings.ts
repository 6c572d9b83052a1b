// Settings of the stand-in, from the environment. The token secret has no built-in value.
import { readFileSync } from 'node:fs';

export interface Settings {
  host: string;
  apiPort: number;
  syncPorts: number[];
  database: { host: string; port: number; user: string; password: string; database: string };
  jwtSecret: string;
  accessTokenSeconds: number;
  mailboxFile: string;
  /** How often the change log is compacted, and how long its entries are kept for clients that catch up. */
  logCompactSeconds: number;
  logRetentionSeconds: number;
  /** How often a sync stream that has sent nothing else sends a heartbeat. */
  syncHeartbeatMs: number;
  /** How long a sync stream whose reader takes nothing of a full buffer is kept. */
  syncStallMs: number;
  /** The most rows one read of the table interface answers with, as hosted backends limit it. */
  maxRows: number;
  /** How long an upload transaction held open waits for its next request before it is rolled back. */
  uploadIdleMs: number;
}

function required(name: string, env = process.env): string {
  const value = env[name];
  if (!value) throw new Error(`Setting ${name} is missing`);
  return value;
}

function port(text: string, name: string): number {
  const value = Number(text);
  if (!Number.isInteger(value) || value < 0 || value > 65535) throw new Error(`Setting ${name} is not a port: ${text}`);
  return value;
}

function seconds(text: string, name: string): number {
  const value = Number(text);
  if (!Number.isFinite(value) || value <= 0) throw new Error(`Setting ${name} is not a positive number of seconds: ${text}`);
  return value;
}

function rowCount(text: string, name: string): number {
  const value = Number(text);
  if (!Number.isInteger(value) || value <= 0) throw new Error(`Setting ${name} is not a positive whole number: ${text}`);
  return value;
}

export function loadSettings(env = process.env): Settings {
  const secret = env.BACKEND_JWT_SECRET || (env.BACKEND_JWT_SECRET_FILE ? readFileSync(env.BACKEND_JWT_SECRET_FILE, 'utf8').trim() : '');
  if (!secret) throw new Error('Setting BACKEND_JWT_SECRET (or BACKEND_JWT_SECRET_FILE) is missing');
  if (secret.length < 32) throw new Error('Setting BACKEND_JWT_SECRET must be at least 32 characters');
  return {
    host: '127.0.0.1',
    apiPort: port(env.BACKEND_PORT ?? '54321', 'BACKEND_PORT'),
    syncPorts: (env.BACKEND_SYNC_PORTS ?? '0,0').split(',').map((p) => port(p.trim(), 'BACKEND_SYNC_PORTS')),
    database: {
      host: env.PGHOST ?? '127.0.0.1',
      port: port(required('PGPORT', env), 'PGPORT'),
      user: env.PGUSER ?? 'postgres',
      password: env.PGPASSWORD || readFileSync(required('PGPASSWORD_FILE', env), 'utf8').trim(),
      database: env.PGDATABASE ?? 'postgres',
    },
    jwtSecret: secret,
    accessTokenSeconds: Number(env.BACKEND_ACCESS_TOKEN_SECONDS ?? '3600'),
    mailboxFile: env.BACKEND_MAILBOX_FILE ?? 'mailbox.jsonl',
    logCompactSeconds: seconds(env.BACKEND_LOG_COMPACT_SECONDS ?? '60', 'BACKEND_LOG_COMPACT_SECONDS'),
    logRetentionSeconds: seconds(env.BACKEND_LOG_RETENTION_SECONDS ?? String(7 * 24 * 3600), 'BACKEND_LOG_RETENTION_SECONDS'),
    syncHeartbeatMs: seconds(env.BACKEND_SYNC_HEARTBEAT_SECONDS ?? '5', 'BACKEND_SYNC_HEARTBEAT_SECONDS') * 1000,
    syncStallMs: seconds(env.BACKEND_SYNC_STALL_SECONDS ?? '10', 'BACKEND_SYNC_STALL_SECONDS') * 1000,
    maxRows: rowCount(env.BACKEND_MAX_ROWS ?? '1000', 'BACKEND_MAX_ROWS'),
    uploadIdleMs: seconds(env.BACKEND_UPLOAD_IDLE_SECONDS ?? '15', 'BACKEND_UPLOAD_IDLE_SECONDS') * 1000,
  };
}
