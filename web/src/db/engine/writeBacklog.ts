// Bounds the writes a file system has taken but not yet stored. The IndexedDB file system takes
// each page SQLite writes at once, as a copy queued behind the ones before, and stores them one
// after another: a large save runs ahead of it, and the queue grows to hundreds of megabytes,
// held in memory, while any read of a page not in SQLite's cache waits behind all of it (seconds
// for the page's other queries). A read of the database file waits for the queue in the same way;
// the engine makes one after each step of writes, and its next write waits for the one before.
import { ahead, MAIN_DB, type CountedVfs } from './writeCounter';

interface ReadingVfs extends CountedVfs {
  jRead(fileId: number, data: Uint8Array, offset: number): number | Promise<number>;
  jUnlock(fileId: number, lockType: number): number | Promise<number>;
  /** Where the file system answers reads of pages not yet stored from memory: settles once it has stored what it took. */
  stored?(): Promise<void>;
}

export interface WriteBacklog {
  /** Whether a step's bytes were written since the last wait. */
  due(): boolean;
  /** Waits until the file system has stored everything it has taken. */
  drain(): Promise<void>;
  /**
   * Whether the transaction under way has written pages to the database file already: with
   * batch-atomic writes a transaction stays in SQLite's cache until its commit unless it outgrows
   * the cache, which then spills its pages to the file.
   */
  spilled(): boolean;
}

/**
 * Watches the writes of `vfs` (call it before the file system is registered); a wait is due after
 * every `stepBytes`. A file system that stores each write as it is made (`flushes`) hands its
 * writes to the disk instead: the system then holds few for the commit to wait for.
 */
export function boundWriteBacklog(vfs: unknown, stepBytes: number, { flushes = false } = {}): WriteBacklog {
  const files = vfs as ReadingVfs;
  // taken before the sync is watched: a flush of this file's own does not end a transaction's writes
  const sync = files.jSync.bind(files);
  let mainFile: number | null = null;
  let written = 0;
  // bytes written to the database file since its last sync or unlock, each of which ends a transaction's writes
  let unsettled = 0;
  files.jOpen = ahead(files.jOpen, (_name, fileId, flags) => {
    if (flags & MAIN_DB) mainFile = fileId;
  });
  files.jWrite = ahead(files.jWrite, (fileId, data) => {
    written += data.byteLength;
    if (fileId === mainFile) unsettled += data.byteLength;
  });
  const settled = (fileId: number) => {
    if (fileId === mainFile) unsettled = 0;
  };
  files.jSync = ahead(files.jSync, settled);
  files.jUnlock = ahead(files.jUnlock, settled);
  const scratch = new Uint8Array(1);
  const drain = async () => {
    if (mainFile === null) return;
    written = 0;
    // a read of the file's first byte queues behind the writes (its answer does not count), a flush
    // hands them to the disk; either failing must not fail the statement already carried out
    try {
      if (flushes) await sync(mainFile, 0);
      else if (files.stored) await files.stored();
      else await files.jRead(mainFile, scratch, 0);
    } catch {
      // the next statement's writes meet the file system's fault themselves
    }
  };
  return {
    due: () => mainFile !== null && written >= stepBytes,
    drain,
    spilled: () => unsettled > 0,
  };
}
