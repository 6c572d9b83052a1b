// An in-process engine over memory, for tests under Node.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import SQLiteESMFactory from '@journeyapps/wa-sqlite/dist/wa-sqlite-async.mjs';
import { MemoryAsyncVFS } from '@journeyapps/wa-sqlite/src/examples/MemoryAsyncVFS.js';
import { SqliteEngine } from './sqliteEngine';
import { vfsClass } from './vfsFactory';
import { countWrites } from './writeCounter';

let wasmBinary: Promise<Buffer> | null = null;

export async function openMemoryEngine(name = 'test.db'): Promise<SqliteEngine> {
  const require = createRequire(import.meta.url);
  wasmBinary ??= readFile(require.resolve('@journeyapps/wa-sqlite/dist/wa-sqlite-async.wasm'));
  const module = await SQLiteESMFactory({ wasmBinary: await wasmBinary });
  const vfs = await vfsClass(MemoryAsyncVFS).create(name, module);
  const writes = countWrites(vfs);
  return SqliteEngine.open({ module, vfs, name, writes });
}
