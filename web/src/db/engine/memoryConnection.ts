// An in-process engine over memory (or another file system), for tests under Node.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import SQLiteESMFactory from '@journeyapps/wa-sqlite/dist/wa-sqlite-async.mjs';
import { MemoryAsyncVFS } from '@journeyapps/wa-sqlite/src/examples/MemoryAsyncVFS.js';
import { SqliteEngine } from './sqliteEngine';
import { vfsClass } from './vfsFactory';
import { countWrites } from './writeCounter';
import { boundWriteBacklog } from './writeBacklog';

let wasmBinary: Promise<Buffer> | null = null;

export interface MemoryEngineOptions {
  /** Watch the file system's writes as the IndexedDB storage is watched, with this bound. */
  writeBacklogBytes?: number;
  /** Called with the file system before it is registered, for a test to wrap its methods. */
  onVfs?: (vfs: unknown) => void;
  /** The file system to open the database on, instead of one in memory. */
  fileSystem?: (name: string, module: unknown) => Promise<SQLiteVFS>;
}

export async function openMemoryEngine(name = 'test.db', options: MemoryEngineOptions = {}): Promise<SqliteEngine> {
  const require = createRequire(import.meta.url);
  wasmBinary ??= readFile(require.resolve('@journeyapps/wa-sqlite/dist/wa-sqlite-async.wasm'));
  const module = await SQLiteESMFactory({ wasmBinary: await wasmBinary });
  const vfs = await (options.fileSystem ?? ((n, m) => vfsClass(MemoryAsyncVFS).create(n, m)))(name, module);
  options.onVfs?.(vfs);
  const writes = countWrites(vfs);
  const backlog = options.writeBacklogBytes === undefined ? undefined : boundWriteBacklog(vfs, options.writeBacklogBytes);
  return SqliteEngine.open({ module, vfs, name, writes, backlog });
}
