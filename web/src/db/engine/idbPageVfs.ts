// The database file in IndexedDB, one record per page, with SQLite's batch-atomic writes: a write
// transaction's pages take a version of their own and become the file's only when its commit
// puts the file's record with that version; a transaction cut off before its commit leaves
// pages that the next opening removes. It keeps the layout of wa-sqlite's IDBBatchAtomicVFS (the
// IndexedDB database of the file system's name, the stores `blocks` and `metadata`, records keyed
// by path, negated offset and version), so a database that one made opens here as it is.
//
// Written on wa-sqlite's base classes rather than as a patch of that class: what differs is how
// the requests reach IndexedDB (IdbRequests: no wait for each put, one transaction while requests
// flow, where the class waits for each put and for each transaction's end before the next), and
// the class keeps that in a private helper that a patch would rewrite whole.
//
// Pages written and not yet stored are answered from memory (one copy of each: the one IndexedDB
// stores). Every other file (the rollback journal of a transaction that outgrew the page cache,
// temporary files) is kept in memory only: the main file is whole on its own after any cut, so a
// journal left behind has nothing to undo.
import { FacadeVFS } from '@journeyapps/wa-sqlite/src/FacadeVFS.js';
import * as VFS from '@journeyapps/wa-sqlite/src/VFS.js';
import { WebLocksMixin } from '@journeyapps/wa-sqlite/src/WebLocksMixin.js';
import { IdbRequests, openPageDatabase } from './idbRequests';

/** The file's record: its size, and the version of its pages (lower is newer). */
interface Metadata {
  name: string;
  fileSize: number;
  version: number;
  /** Set while a write transaction is under way: its pages have this version. */
  pendingVersion?: number;
}

interface Block {
  path: string;
  /** The page's offset, negated: the first record at or after [path, -offset] holds the offset. */
  offset: number;
  version: number;
  data: Uint8Array;
}

interface MainFile {
  kind: 'main';
  path: string;
  flags: number;
  metadata: Metadata;
  /** The file's record before the write transaction under way (null: none under way). */
  rollback: Metadata | null;
  changedPages: Set<number>;
  needsMetadataSync: boolean;
  durable: boolean;
  /** Pages written and not yet stored, by offset. */
  inFlight: Map<number, Block>;
  pageSize: number;
}

interface MemoryFile {
  kind: 'memory';
  path: string;
  flags: number;
  data: Uint8Array;
  size: number;
}

type OpenFile = MainFile | MemoryFile;

const pathOf = (name: string | null) => new URL(name || Math.random().toString(36).slice(2), 'file://').pathname;

function extractString(view: DataView, offset: number): string | null {
  const pointer = view.getUint32(offset, true);
  if (!pointer) return null;
  const chars = new Uint8Array(view.buffer, pointer);
  return new TextDecoder().decode(chars.subarray(0, chars.indexOf(0)));
}

export class IdbPageVfs extends WebLocksMixin(FacadeVFS) {
  private readonly files = new Map<number, OpenFile>();
  /** Files other than databases, by path: they live while the worker does. */
  private readonly memoryFiles = new Map<string, MemoryFile>();
  private lastError: Error | null = null;
  private requests!: IdbRequests;

  static async create(name: string, module: unknown): Promise<IdbPageVfs> {
    const vfs = new IdbPageVfs(name, module);
    vfs.requests = new IdbRequests(await openPageDatabase(name));
    await vfs.isReady();
    return vfs;
  }

  close(): void {
    this.requests.close();
  }

  /** Settles once every page written so far has been stored (or failed to be). */
  stored(): Promise<void> {
    return this.requests.stored();
  }

  getFilename(fileId: number): string {
    return `IDB(${this.name}):${this.files.get(fileId)?.path}`;
  }

  private fail(error: unknown, code: number): number {
    this.lastError = error instanceof Error ? error : new Error(String(error));
    return code;
  }

  async jOpen(name: string | null, fileId: number, flags: number, outFlags: DataView): Promise<number> {
    try {
      const path = pathOf(name);
      if (!(flags & VFS.SQLITE_OPEN_MAIN_DB)) {
        let file = this.memoryFiles.get(path);
        if (!file) {
          if (!(flags & VFS.SQLITE_OPEN_CREATE)) throw new Error(`File ${path} not found`);
          file = { kind: 'memory', path, flags, data: new Uint8Array(0), size: 0 };
          this.memoryFiles.set(path, file);
        }
        this.files.set(fileId, file);
        outFlags.setInt32(0, flags, true);
        return VFS.SQLITE_OK;
      }
      let metadata = await this.requests.ask<Metadata | undefined>((s) => s('metadata').get(path));
      if (!metadata && flags & VFS.SQLITE_OPEN_CREATE) {
        metadata = { name: path, fileSize: 0, version: 0 };
        const created = metadata;
        await this.requests.ask((s) => s('metadata').put(created));
      }
      if (!metadata) throw new Error(`File ${path} not found`);
      this.files.set(fileId, {
        kind: 'main',
        path,
        flags,
        metadata,
        rollback: null,
        changedPages: new Set(),
        needsMetadataSync: false,
        durable: true,
        inFlight: new Map(),
        pageSize: 0,
      });
      outFlags.setInt32(0, flags, true);
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_CANTOPEN);
    }
  }

  async jDelete(name: string, syncDir: number): Promise<number> {
    try {
      const path = pathOf(name);
      if (this.memoryFiles.delete(path)) return VFS.SQLITE_OK;
      const range = IDBKeyRange.bound([path, -Infinity], [path, Infinity]);
      this.requests.make((s) => s('blocks').delete(range));
      const deleted = this.requests.ask((s) => s('metadata').delete(path));
      if (syncDir) await deleted;
      else deleted.catch(() => undefined);
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR_DELETE);
    }
  }

  async jAccess(name: string, _flags: number, result: DataView): Promise<number> {
    try {
      const path = pathOf(name);
      // a journal or other file left in IndexedDB by an earlier file system is not one of ours
      const exists = this.memoryFiles.has(path) || (/-(journal|wal)$/.test(path) ? false : !!(await this.requests.ask((s) => s('metadata').getKey(path))));
      result.setInt32(0, exists ? 1 : 0, true);
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR_ACCESS);
    }
  }

  async jClose(fileId: number): Promise<number> {
    try {
      const file = this.files.get(fileId);
      this.files.delete(fileId);
      if (!file) return VFS.SQLITE_OK;
      if (file.kind === 'memory') {
        if (file.flags & VFS.SQLITE_OPEN_DELETEONCLOSE) this.memoryFiles.delete(file.path);
        return VFS.SQLITE_OK;
      }
      if (file.needsMetadataSync) this.putMetadata(file);
      await this.requests.committed();
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR_CLOSE);
    }
  }

  async jRead(fileId: number, data: Uint8Array, offset: number): Promise<number> {
    try {
      const file = this.files.get(fileId)!;
      if (file.kind === 'memory') return readMemory(file, data, offset);
      let done = 0;
      while (done < data.byteLength) {
        const at = offset + done;
        const block = this.inFlightBlock(file, at) ?? (await this.storedBlock(file, at));
        const start = block ? -block.offset : 0;
        if (!block || start + block.data.byteLength <= at) {
          data.fill(0, done);
          return VFS.SQLITE_IOERR_SHORT_READ;
        }
        const part = block.data.subarray(at - start, at - start + data.byteLength - done);
        data.set(part, done);
        done += part.byteLength;
      }
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR_READ);
    }
  }

  private inFlightBlock(file: MainFile, at: number): Block | undefined {
    if (file.inFlight.size === 0 || file.pageSize === 0) return undefined;
    return file.inFlight.get(at - (at % file.pageSize));
  }

  private storedBlock(file: MainFile, at: number): Promise<Block | undefined> {
    const range = IDBKeyRange.bound([file.path, -at], [file.path, Infinity]);
    return this.requests.ask<Block | undefined>((s) => s('blocks').get(range));
  }

  jWrite(fileId: number, data: Uint8Array, offset: number): number {
    try {
      const file = this.files.get(fileId)!;
      if (file.kind === 'memory') return writeMemory(file, data, offset);
      if (this.requests.failure) throw this.requests.failure;
      if (!file.rollback) {
        // a write transaction begins: should it be cut off, the next opening removes its pages
        const pending = { ...file.metadata, pendingVersion: file.metadata.version - 1 };
        this.requests.make((s) => s('metadata').put(pending));
        file.rollback = { ...file.metadata };
        file.metadata.version--;
      }
      file.changedPages.add(offset);
      if (file.pageSize === 0 && offset % data.byteLength === 0) file.pageSize = data.byteLength;
      const block: Block = { path: file.path, offset: -offset, version: file.metadata.version, data: data.slice() };
      const aligned = file.pageSize > 0 && data.byteLength === file.pageSize && offset % file.pageSize === 0;
      if (aligned) file.inFlight.set(offset, block);
      this.requests.make(
        (s) => s('blocks').put(block),
        () => {
          if (file.inFlight.get(offset) === block) file.inFlight.delete(offset);
        },
      );
      if (file.metadata.fileSize < offset + data.byteLength) {
        file.metadata.fileSize = offset + data.byteLength;
        file.needsMetadataSync = true;
      }
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR_WRITE);
    }
  }

  jTruncate(fileId: number, size: number): number {
    try {
      const file = this.files.get(fileId)!;
      if (file.kind === 'memory') {
        file.size = Math.min(file.size, size);
        return VFS.SQLITE_OK;
      }
      if (size < file.metadata.fileSize) {
        const range = IDBKeyRange.bound([file.path, -Infinity], [file.path, -size, Infinity]);
        this.requests.make((s) => s('blocks').delete(range));
        for (const at of file.inFlight.keys()) if (at >= size) file.inFlight.delete(at);
        file.metadata.fileSize = size;
        file.needsMetadataSync = true;
      }
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR_TRUNCATE);
    }
  }

  async jSync(fileId: number, _flags: number): Promise<number> {
    try {
      const file = this.files.get(fileId)!;
      if (file.kind === 'memory') return VFS.SQLITE_OK;
      if (file.needsMetadataSync) this.putMetadata(file);
      // a commit holds once IndexedDB has committed it: a browser killed after that keeps it
      await this.requests.committed();
      return VFS.SQLITE_OK;
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR_FSYNC);
    }
  }

  private putMetadata(file: MainFile, strict = false): void {
    const metadata = { ...file.metadata };
    this.requests.make((s) => s('metadata').put(metadata), undefined, strict);
    file.needsMetadataSync = false;
  }

  jFileSize(fileId: number, size: DataView): number {
    const file = this.files.get(fileId)!;
    size.setBigInt64(0, BigInt(file.kind === 'memory' ? file.size : file.metadata.fileSize), true);
    return VFS.SQLITE_OK;
  }

  async jLock(fileId: number, lockType: number): Promise<number> {
    const file = this.files.get(fileId);
    const result = await super.jLock(fileId, lockType);
    if (file?.kind !== 'main' || lockType !== VFS.SQLITE_LOCK_SHARED || result !== VFS.SQLITE_OK) return result;
    try {
      // a cut-off write or a failed transaction of IndexedDB: its pages go, and the file is as committed
      const failed = this.requests.failure;
      await this.requests.committed().catch(() => undefined);
      this.requests.clearFailure();
      const metadata = await this.requests.ask<Metadata | undefined>((s) => s('metadata').get(file.path));
      if (!metadata) throw new Error(`File ${file.path} not found`);
      if (metadata.pendingVersion !== undefined || failed) await this.removeUncommitted(metadata);
      delete metadata.pendingVersion;
      file.metadata = metadata;
      file.rollback = null;
      file.changedPages.clear();
      file.inFlight.clear();
      return VFS.SQLITE_OK;
    } catch (error) {
      await super.jUnlock(fileId, VFS.SQLITE_LOCK_NONE);
      return this.fail(error, VFS.SQLITE_IOERR_LOCK);
    }
  }

  /** Removes the pages newer than the file's committed version, and the mark of a write under way. */
  private async removeUncommitted(metadata: Metadata): Promise<void> {
    console.warn(`removing failed transaction ${metadata.pendingVersion}`);
    const keys = await this.requests.ask((s) => s('blocks').getAllKeys(IDBKeyRange.bound([metadata.name, -Infinity], [metadata.name, Infinity])));
    for (const key of keys as [string, number, number][]) {
      if (key[2] < metadata.version) this.requests.make((s) => s('blocks').delete(key));
    }
    const committed = { ...metadata };
    delete committed.pendingVersion;
    await this.requests.ask((s) => s('metadata').put(committed));
  }

  async jUnlock(fileId: number, lockType: number): Promise<number> {
    return super.jUnlock(fileId, lockType);
  }

  jFileControl(fileId: number, op: number, arg: DataView): number | Promise<number> {
    try {
      const file = this.files.get(fileId);
      if (file?.kind !== 'main') return super.jFileControl(fileId, op, arg);
      switch (op) {
        case VFS.SQLITE_FCNTL_PRAGMA: {
          const key = extractString(arg, 4)?.toLowerCase();
          const value = extractString(arg, 8)?.toLowerCase();
          if (key === 'page_size' && value && file.metadata.fileSize) return VFS.SQLITE_ERROR;
          if (key === 'synchronous' && value) file.durable = ['2', '3', 'full', 'extra'].includes(value);
          if (key === 'write_hint') return super.jFileControl(fileId, WebLocksMixin.WRITE_HINT_OP_CODE, null);
          break;
        }
        case VFS.SQLITE_FCNTL_SYNC:
          if (file.rollback) this.commit(file);
          break;
        case VFS.SQLITE_FCNTL_BEGIN_ATOMIC_WRITE:
        case VFS.SQLITE_FCNTL_COMMIT_ATOMIC_WRITE:
          // every write transaction is atomic here
          return VFS.SQLITE_OK;
        case VFS.SQLITE_FCNTL_ROLLBACK_ATOMIC_WRITE:
          this.rollBack(file);
          return VFS.SQLITE_OK;
      }
    } catch (error) {
      return this.fail(error, VFS.SQLITE_IOERR);
    }
    return super.jFileControl(fileId, op, arg);
  }

  /** The write transaction's commit: the file's record with its version, and the pages it replaced removed. */
  private commit(file: MainFile): void {
    const previousSize = file.rollback!.fileSize;
    this.putMetadata(file, file.durable);
    const { path } = file;
    const { version } = file.metadata;
    for (const offset of file.changedPages) {
      if (offset >= previousSize) continue;
      const older = IDBKeyRange.bound([path, -offset, version], [path, -offset, Infinity], true);
      this.requests.make((s) => s('blocks').delete(older));
    }
    file.changedPages.clear();
    file.rollback = null;
  }

  private rollBack(file: MainFile): void {
    const pendingVersion = file.metadata.version;
    file.metadata = file.rollback!;
    file.rollback = null;
    this.putMetadata(file);
    for (const offset of file.changedPages) {
      file.inFlight.delete(offset);
      this.requests.make((s) => s('blocks').delete([file.path, -offset, pendingVersion]));
    }
    file.changedPages.clear();
  }

  jDeviceCharacteristics(): number {
    return VFS.SQLITE_IOCAP_BATCH_ATOMIC | VFS.SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN;
  }

  jGetLastError(buffer: Uint8Array): number {
    if (this.lastError) {
      const { written } = new TextEncoder().encodeInto(this.lastError.message, buffer.subarray(0, buffer.byteLength - 1));
      buffer[written] = 0;
    }
    return VFS.SQLITE_OK;
  }
}

function readMemory(file: MemoryFile, data: Uint8Array, offset: number): number {
  const available = Math.max(0, Math.min(data.byteLength, file.size - offset));
  data.set(file.data.subarray(offset, offset + available));
  if (available < data.byteLength) {
    data.fill(0, available);
    return VFS.SQLITE_IOERR_SHORT_READ;
  }
  return VFS.SQLITE_OK;
}

function writeMemory(file: MemoryFile, data: Uint8Array, offset: number): number {
  const end = offset + data.byteLength;
  if (end > file.data.byteLength) {
    const grown = new Uint8Array(Math.max(end, file.data.byteLength * 2, 65536));
    grown.set(file.data.subarray(0, file.size));
    file.data = grown;
  }
  // wa-sqlite hands over a proxy of the engine's memory, not a typed array: set() needs its subarray
  file.data.set(data.subarray(0, data.byteLength), offset);
  file.size = Math.max(file.size, end);
  return VFS.SQLITE_OK;
}
