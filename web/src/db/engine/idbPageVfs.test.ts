// The IndexedDB file system under Node, on fake-indexeddb: what it stores, how it undoes a
// transaction cut off, and the databases the earlier file system made. Saves cut off by killing
// a real browser are tried in the browser tests and in bench/vfs-cuts.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { IDBBatchAtomicVFS } from '@journeyapps/wa-sqlite/src/examples/IDBBatchAtomicVFS.js';
import { openMemoryEngine } from './memoryConnection';
import { IdbPageVfs } from './idbPageVfs';
import { vfsClass } from './vfsFactory';
import type { SqliteEngine } from './sqliteEngine';
import { installLocks } from '../../test/webLocks';

let names = 0;
let name: string;
const open = (fileSystem: 'ours' | 'earlier' = 'ours') =>
  openMemoryEngine(name, {
    fileSystem: (n, m) => (fileSystem === 'ours' ? IdbPageVfs.create(n, m) : vfsClass(IDBBatchAtomicVFS).create(n, m)),
  });
const opened: SqliteEngine[] = [];
beforeEach(() => {
  installLocks();
  name = `idb-${++names}.db`;
});
afterEach(async () => {
  for (const engine of opened.splice(0)) await engine.close().catch(() => undefined);
});

const value = (engine: SqliteEngine, sql: string) => engine.execute(sql).then((r) => Object.values(r.rows[0] ?? {})[0]);
/** A save: `rows` rows of about 2 KB each, numbered after the rows there, in one transaction. */
async function save(engine: SqliteEngine, rows: number, end: 'COMMIT' | 'ROLLBACK' | null = 'COMMIT'): Promise<void> {
  await engine.execute('BEGIN');
  await engine.execute(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
     INSERT INTO t (save, body) SELECT (SELECT coalesce(max(save), 0) + 1 FROM t), hex(randomblob(1000)) FROM n`,
    [rows],
  );
  if (end) await engine.execute(end);
}
async function layOut(engine: SqliteEngine): Promise<void> {
  await engine.execute('PRAGMA cache_size = 50');
  await engine.execute('CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, save INTEGER NOT NULL, body TEXT NOT NULL)');
}
/** Each save's rows, by save: whole saves have `rows` rows. */
const saves = (engine: SqliteEngine) => engine.execute('SELECT save, count(*) AS n FROM t GROUP BY save ORDER BY save').then((r) => r.rows);

describe('the IndexedDB file system', () => {
  test('keeps committed saves across openings, small and larger than the page cache, and drops rolled-back ones', async () => {
    const first = await open();
    await layOut(first);
    await save(first, 10);
    await save(first, 400); // 800 KB: the transaction spills out of a cache of 50 pages
    await save(first, 400, 'ROLLBACK');
    await save(first, 3);
    expect(await saves(first)).toEqual([
      { save: 1, n: 10 },
      { save: 2, n: 400 },
      { save: 3, n: 3 },
    ]);
    await first.close();
    const again = await open();
    opened.push(again);
    expect(await value(again, 'PRAGMA integrity_check')).toBe('ok');
    expect(await saves(again)).toEqual([
      { save: 1, n: 10 },
      { save: 2, n: 400 },
      { save: 3, n: 3 },
    ]);
  });

  test.each([
    ['within the page cache', 20],
    ['larger than the page cache', 600],
  ])('a save cut off before its commit, %s, is gone at the next opening, and the database whole', async (_label, rows) => {
    const first = await open();
    await layOut(first);
    await save(first, 30);
    await save(first, rows, null); // cut off: the connection is left as it is, never closed
    const earlierWrites = first.execute('SELECT 1'); // nothing more of it reaches the storage
    void earlierWrites.catch(() => undefined);
    installLocks(); // a new process: the dead one's locks are gone
    const next = await open();
    opened.push(next);
    expect(await value(next, 'PRAGMA integrity_check')).toBe('ok');
    expect(await saves(next)).toEqual([{ save: 1, n: 30 }]);
    await save(next, 5);
    expect(await saves(next)).toEqual([
      { save: 1, n: 30 },
      { save: 2, n: 5 },
    ]);
  });

  test('a database the earlier file system made opens as it is, and either file system reads what the other wrote', async () => {
    const earlier = await open('earlier');
    await layOut(earlier);
    await save(earlier, 300);
    await earlier.close();
    const ours = await open();
    expect(await value(ours, 'PRAGMA integrity_check')).toBe('ok');
    await layOut(ours);
    await save(ours, 300);
    expect(await saves(ours)).toEqual([
      { save: 1, n: 300 },
      { save: 2, n: 300 },
    ]);
    await ours.close();
    const back = await open('earlier');
    opened.push(back);
    expect(await value(back, 'PRAGMA integrity_check')).toBe('ok');
    expect(await saves(back)).toEqual([
      { save: 1, n: 300 },
      { save: 2, n: 300 },
    ]);
  });
});
