// The dedicated worker that owns the local database file and answers the page's SQL requests.
/// <reference lib="webworker" />
import SQLiteAsyncFactory from '@journeyapps/wa-sqlite/dist/wa-sqlite-async.mjs';
import asyncWasmUrl from '@journeyapps/wa-sqlite/dist/wa-sqlite-async.wasm?url';
import SQLiteSyncFactory from '@journeyapps/wa-sqlite/dist/wa-sqlite.mjs';
import syncWasmUrl from '@journeyapps/wa-sqlite/dist/wa-sqlite.wasm?url';
import { OPFSCoopSyncVFS } from '@journeyapps/wa-sqlite/src/examples/OPFSCoopSyncVFS.js';
import { MemoryAsyncVFS } from '@journeyapps/wa-sqlite/src/examples/MemoryAsyncVFS.js';
import { vfsClass } from './vfsFactory';
import { IdbPageVfs } from './idbPageVfs';
import { countWrites } from './writeCounter';
import { boundWriteBacklog } from './writeBacklog';
import type { WorkerFatal, WorkerRequest, WorkerResponse } from './protocol';
import { SqliteEngine, type EngineModule } from './sqliteEngine';
import type { StorageMode } from './types';

declare const self: DedicatedWorkerGlobalScope;

let engine: SqliteEngine | null = null;

/**
 * The page size of a new database, by storage. Each page is one IndexedDB record, and a record
 * costs about as much as its bytes: records of 64 KiB (SQLite's largest page) write a large save
 * two to three times faster per byte than records of 32 KiB, for some 5% more pages. In the
 * origin-private file system a save waits on the engine's work, not on the writes, and in 8 KiB
 * pages a long read fills whole overflow pages where 32 KiB ones left a fifth of each page empty:
 * a nanopore run's save writes 2.14 times its reply instead of 2.76, in about the same time.
 */
const PAGE_SIZE: Record<StorageMode, number> = { 'idb-batch-atomic': 65536, 'opfs-coop-sync': 8192, memory: 32768 };

/**
 * How much the IndexedDB file system takes between two waits for it to store what it took; it
 * holds at most about two such steps not yet stored: what a read of an uncached page waits behind
 * (some 0.2 s at IndexedDB's rate here), and what its queue holds in memory. The origin-private
 * file system stores each write as it is made, and hands them to the disk after each step: a
 * commit that flushed a whole large save at once kept the page's reads waiting for a second.
 */
const WRITE_STEP_BYTES = 8 << 20;

async function createVfs(mode: StorageMode, name: string, module: unknown): Promise<SQLiteVFS> {
  switch (mode) {
    case 'idb-batch-atomic':
      return IdbPageVfs.create(name, module);
    case 'opfs-coop-sync':
      return OPFSCoopSyncVFS.create(name, module);
    case 'memory':
      return vfsClass(MemoryAsyncVFS).create(name, module);
  }
}

/**
 * The engine's build, by storage. The IndexedDB file system answers SQLite's reads later, which
 * only the asynchronous build can wait for; its instrumentation for that makes every statement
 * some four times slower. The origin-private file system reads and writes synchronously (it opens
 * files by having SQLite try again), so it runs on the plain build.
 */
function loadModule(mode: StorageMode): Promise<EngineModule> {
  if (mode === 'opfs-coop-sync') return SQLiteSyncFactory({ locateFile: () => syncWasmUrl });
  return SQLiteAsyncFactory({ locateFile: () => asyncWasmUrl });
}

async function open(name: string, mode: StorageMode): Promise<void> {
  const module = await loadModule(mode);
  const vfs = await createVfs(mode, name, module);
  const writes = countWrites(vfs);
  const backlog = mode === 'memory' ? undefined : boundWriteBacklog(vfs, WRITE_STEP_BYTES, { flushes: mode === 'opfs-coop-sync' });
  engine = await SqliteEngine.open({ module, vfs, name, writes, backlog });
  // Only a new database takes a page size: an existing one keeps the size it was made with, and
  // the IndexedDB storage refuses the pragma on a file that has pages.
  const pages = (await engine.execute('PRAGMA page_count')).rows[0] as { page_count?: number } | undefined;
  if (!pages?.page_count) await engine.execute(`PRAGMA page_size = ${PAGE_SIZE[mode]}`);
  // Batch-atomic writes keep a transaction in the page cache; a larger one spills to storage with a
  // journal, which costs several times the writes. 64 MiB holds a 100,000-row import with its
  // queued upload; the cache grows only as far as a transaction needs.
  await engine.execute('PRAGMA cache_size = -65536');
}

async function handle(request: WorkerRequest): Promise<WorkerResponse> {
  try {
    if (request.kind === 'open') {
      if (!engine) await open(request.name, request.mode);
      if (request.sessionSql) await engine!.setSessionSql(request.sessionSql);
      return { id: request.id, ok: true };
    }
    if (!engine) throw new Error('The database is not open');
    switch (request.kind) {
      case 'execute':
        return { id: request.id, ok: true, result: await engine.execute(request.sql, request.params, request.options) };
      case 'batch':
        return {
          id: request.id,
          ok: true,
          result: await engine.executeBatch(request.sql, request.paramSets, request.options),
        };
      case 'flush':
        await engine.flushCache();
        return { id: request.id, ok: true };
      case 'caughtUp':
        await engine.caughtUp();
        return { id: request.id, ok: true };
      case 'writes':
        return { id: request.id, ok: true, writes: (await engine.storageWrites()) ?? undefined };
      case 'close':
        await engine.close();
        engine = null;
        return { id: request.id, ok: true };
    }
  } catch (error) {
    return { id: request.id, ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  void handle(event.data).then((response) => self.postMessage(response));
};

// A failure that escapes the engine (a file system callback that throws outside SQLite's reach)
// leaves the call under way unanswered for good: tell the page, which fails its calls and starts
// a fresh worker. The unfinished transaction is rolled back when the database is opened again.
function fatal(error: unknown): void {
  const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  self.postMessage({ fatal: text } satisfies WorkerFatal);
}
self.addEventListener('error', (event) => {
  event.preventDefault();
  fatal(event.error ?? event.message);
});
self.addEventListener('unhandledrejection', (event) => {
  event.preventDefault();
  fatal(event.reason);
});
