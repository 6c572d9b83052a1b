// Counts what SQLite writes through a file system: bytes and calls to the database file and to
// its journal (or other files), and the syncs. The benchmarks set a save's bytes against the
// storage's own write rate with it.

export interface StorageWrites {
  /** Bytes written to the database file. */
  databaseBytes: number;
  /** Bytes written to every other file: the rollback journal, mostly. */
  journalBytes: number;
  writes: number;
  syncs: number;
}

export const MAIN_DB = 0x00000100; // SQLITE_OPEN_MAIN_DB

export interface CountedVfs {
  jOpen(name: string | null, fileId: number, flags: number, outFlags: DataView): number | Promise<number>;
  jWrite(fileId: number, data: Uint8Array, offset: number): number | Promise<number>;
  jSync(fileId: number, flags: number): number | Promise<number>;
}

export type Method = (...args: never[]) => unknown;
const AsyncFunction = Object.getPrototypeOf(async () => undefined).constructor as Function;

/**
 * `before` run ahead of `method`, in a function of the same kind: wa-sqlite tells the file system's
 * asynchronous methods from its synchronous ones by their kind, when the file system is registered.
 */
export function ahead<M extends Method>(method: M, before: (...args: Parameters<M>) => void): M {
  if (method instanceof AsyncFunction) {
    return async function (this: unknown, ...args: Parameters<M>) {
      before(...args);
      return await method.apply(this, args);
    } as M;
  }
  return function (this: unknown, ...args: Parameters<M>) {
    before(...args);
    return method.apply(this, args);
  } as M;
}

/**
 * Counts the writes of `vfs` from now on (call it before the file system is registered); the
 * returned function reads the totals so far.
 */
export function countWrites(vfs: unknown): () => StorageWrites {
  const counted = vfs as CountedVfs;
  const totals: StorageWrites = { databaseBytes: 0, journalBytes: 0, writes: 0, syncs: 0 };
  const mainFiles = new Set<number>();
  counted.jOpen = ahead(counted.jOpen, (_name, fileId, flags) => {
    if (flags & MAIN_DB) mainFiles.add(fileId);
    else mainFiles.delete(fileId);
  });
  counted.jWrite = ahead(counted.jWrite, (fileId, data) => {
    if (mainFiles.has(fileId)) totals.databaseBytes += data.byteLength;
    else totals.journalBytes += data.byteLength;
    totals.writes++;
  });
  counted.jSync = ahead(counted.jSync, () => {
    totals.syncs++;
  });
  return () => ({ ...totals });
}
