// Bounds the writes a file system has taken but not yet stored. The IndexedDB file system takes
// each page SQLite writes at once, as a copy queued behind the ones before, and stores them one
// after another: a large save runs ahead of it, and the queue grows to hundreds of megabytes,
// held in memory, while any read of a page not in SQLite's cache waits behind all of it (seconds
// for the page's other queries). A read of the database file waits for the queue in the same way;
// one is made after a statement once the bytes written since the last exceed the bound.
import { ahead, MAIN_DB, type CountedVfs } from './writeCounter';

interface ReadingVfs extends CountedVfs {
  jRead(fileId: number, data: Uint8Array, offset: number): number | Promise<number>;
}

/**
 * Counts the bytes written to `vfs` (call it before the file system is registered); the returned
 * function waits, once more than `boundBytes` were written since it last waited, until the file
 * system has stored what it had taken.
 */
export function boundWriteBacklog(vfs: unknown, boundBytes: number): () => Promise<void> {
  const files = vfs as ReadingVfs;
  let mainFile: number | null = null;
  let written = 0;
  files.jOpen = ahead(files.jOpen, (_name, fileId, flags) => {
    if (flags & MAIN_DB) mainFile = fileId;
  });
  files.jWrite = ahead(files.jWrite, (_fileId, data) => {
    written += data.byteLength;
  });
  const scratch = new Uint8Array(1);
  return async () => {
    if (written < boundBytes || mainFile === null) return;
    written = 0;
    // the answer is the first byte of the file, or a short read of a new one: only the wait counts,
    // and a read that fails must not fail the statement that has already been carried out
    try {
      await files.jRead(mainFile, scratch, 0);
    } catch {
      // the next statement's writes meet the file system's fault themselves
    }
  };
}
