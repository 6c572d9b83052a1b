// Messages between the page and the database worker.
import type { ExecuteOptions, SqlParam, SqlResult, StorageMode } from './types';
import type { StorageWrites } from './writeCounter';

export type WorkerRequest =
  | { id: number; kind: 'open'; name: string; mode: StorageMode; sessionSql?: string }
  | { id: number; kind: 'execute'; sql: string; params: SqlParam[]; options: ExecuteOptions }
  | { id: number; kind: 'batch'; sql: string; paramSets: SqlParam[][]; options: ExecuteOptions }
  | { id: number; kind: 'writes' }
  | { id: number; kind: 'flush' }
  | { id: number; kind: 'caughtUp' }
  | { id: number; kind: 'close' };

export type WorkerResponse = { id: number; ok: true; result?: SqlResult; writes?: StorageWrites } | { id: number; ok: false; error: string };

/** Sent unasked when the worker can no longer answer: every call under way has failed. */
export interface WorkerFatal {
  fatal: string;
}
