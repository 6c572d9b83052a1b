import { describe, expect, test } from 'vitest';
import { MAIN_DB } from './writeCounter';
import { boundWriteBacklog } from './writeBacklog';

/** A file system whose stored writes lag behind: a read waits until all it has taken is stored. */
function laggingVfs() {
  const log: string[] = [];
  let queued = 0;
  const vfs = {
    jOpen: (_name: string | null, fileId: number, _flags: number) => {
      log.push(`open ${fileId}`);
      return 0;
    },
    jWrite: (_fileId: number, data: Uint8Array) => {
      queued += data.byteLength;
      return 0;
    },
    jSync: (_fileId: number) => 0,
    jUnlock: (_fileId: number) => 0,
    jRead: async (fileId: number) => {
      await new Promise((resolve) => setTimeout(resolve, 5));
      log.push(`read ${fileId} after ${queued} queued`);
      queued = 0;
      return 0;
    },
  };
  return { vfs, log };
}

describe('the bound on writes taken and not yet stored', () => {
  test('a wait reads the database file once more than the bound was written since the last, and never before', async () => {
    const { vfs, log } = laggingVfs();
    const backlog = boundWriteBacklog(vfs, 100);
    const catchUp = () => (backlog.due() ? backlog.drain() : Promise.resolve());
    const page = new Uint8Array(40);
    vfs.jOpen('journal', 2, 0);
    vfs.jOpen('db', 1, MAIN_DB);
    vfs.jWrite(1, page);
    vfs.jWrite(2, page);
    await catchUp(); // 80 bytes: no wait
    vfs.jWrite(1, page);
    await catchUp(); // 120 bytes, the journal's counted too
    await catchUp(); // nothing written since
    vfs.jWrite(1, page);
    await catchUp();
    expect(log).toEqual(['open 2', 'open 1', 'read 1 after 120 queued']);
  });

  test('before the database file is open there is nothing to wait for', async () => {
    const { vfs, log } = laggingVfs();
    const backlog = boundWriteBacklog(vfs, 1);
    vfs.jOpen('journal', 2, 0);
    vfs.jWrite(2, new Uint8Array(10));
    expect(backlog.due()).toBe(false);
    await backlog.drain();
    expect(log).toEqual(['open 2']);
  });

  test('a read that fails while waiting does not fail the statement already carried out', async () => {
    const { vfs } = laggingVfs();
    vfs.jRead = async () => {
      throw new Error('storage gone');
    };
    const backlog = boundWriteBacklog(vfs, 1);
    vfs.jOpen('db', 1, MAIN_DB);
    vfs.jWrite(1, new Uint8Array(10));
    await expect(backlog.drain()).resolves.toBeUndefined();
  });

  test('a transaction has spilled once it wrote to the database file, until the file is synced or unlocked', () => {
    const { vfs } = laggingVfs();
    const backlog = boundWriteBacklog(vfs, 1 << 20);
    vfs.jOpen('db', 1, MAIN_DB);
    vfs.jOpen('journal', 2, 0);
    vfs.jWrite(2, new Uint8Array(10));
    expect(backlog.spilled()).toBe(false);
    for (const end of [() => vfs.jSync(1), () => vfs.jUnlock(1)]) {
      vfs.jWrite(1, new Uint8Array(10));
      expect(backlog.spilled()).toBe(true);
      end();
      expect(backlog.spilled()).toBe(false);
    }
  });

  test('a file system that stores each write as it is made is flushed at each wait instead', async () => {
    const { vfs, log } = laggingVfs();
    vfs.jSync = (fileId: number) => {
      log.push(`sync ${fileId}`);
      return 0;
    };
    const backlog = boundWriteBacklog(vfs, 10, { flushes: true });
    vfs.jOpen('db', 1, MAIN_DB);
    vfs.jWrite(1, new Uint8Array(10));
    expect(backlog.due()).toBe(true);
    await backlog.drain();
    // a flush of its own, which leaves the transaction's writes to the file counted as spilled
    expect(log).toEqual(['open 1', 'sync 1']);
    expect(backlog.spilled()).toBe(true);
  });
});
