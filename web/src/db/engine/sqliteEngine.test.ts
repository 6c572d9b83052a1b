import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { openMemoryEngine } from './memoryConnection';
import type { SqliteEngine } from './sqliteEngine';

let engine: SqliteEngine;
beforeEach(async () => {
  engine = await openMemoryEngine();
});
afterEach(async () => {
  await engine.close();
});

describe('engine', () => {
  test('runs statements with positional parameters and reports committed tables', async () => {
    await engine.execute('CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL)');
    const insert = await engine.execute('INSERT INTO t (id, n, r) VALUES (?, ?, ?)', ['a', '42', '0.25']);
    expect(insert.changedTables).toEqual(['t']);
    const { rows } = await engine.execute('SELECT * FROM t WHERE id = ?', ['a']);
    expect(rows).toEqual([{ id: 'a', n: 42, r: 0.25 }]);
  });

  test('changes inside an open transaction are reported at its commit, and not at all on rollback', async () => {
    await engine.execute('CREATE TABLE t (id TEXT PRIMARY KEY)');
    await engine.execute('BEGIN');
    expect((await engine.execute("INSERT INTO t VALUES ('a')")).changedTables).toEqual([]);
    expect((await engine.execute('COMMIT')).changedTables).toEqual(['t']);
    await engine.execute('BEGIN');
    await engine.execute("INSERT INTO t VALUES ('b')");
    expect((await engine.execute('ROLLBACK')).changedTables).toEqual([]);
    expect((await engine.execute('SELECT count(*) AS n FROM t')).rows[0]).toEqual({ n: 1 });
  });

  test('a batch runs in one transaction and a failing row undoes all of it', async () => {
    await engine.execute('CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL)');
    await expect(engine.executeBatch('INSERT INTO t VALUES (?)', [['a'], ['b'], [null]])).rejects.toThrow(/NOT NULL/);
    expect((await engine.execute('SELECT count(*) AS n FROM t')).rows[0]).toEqual({ n: 0 });
    const ok = await engine.executeBatch('INSERT INTO t VALUES (?)', [['a'], ['b']]);
    expect(ok.rowsAffected).toBe(2);
  });

  test('UTF-8 bytes bind as text, not as a blob, beside other parameters', async () => {
    const text = '[{"name":"Näsby \u00e9 ✓ 🐝"},{"name":null}]';
    const bytes = new TextEncoder().encode(text);
    const { rows } = await engine.execute(
      "SELECT typeof(?1) AS kind, ?1 = ?3 AS same, ?2 AS n, (SELECT group_concat(ifnull(e.value ->> 'name', '-'), '|') FROM json_each(?1) AS e) AS names",
      [{ utf8: bytes }, 7, text],
    );
    expect(rows).toEqual([{ kind: 'text', same: 1, n: 7, names: 'Näsby é ✓ 🐝|-' }]);
    // An empty text is text too.
    expect((await engine.execute('SELECT typeof(?) AS kind, length(?1) AS n', [{ utf8: new Uint8Array(0) }])).rows).toEqual([{ kind: 'text', n: 0 }]);
  });

  test('an error carries the engine message, and the engine error as its cause', async () => {
    for (const failing of [engine.execute('SELECT * FROM missing'), engine.executeBatch('INSERT INTO missing VALUES (?)', [['a']])]) {
      const error = (await failing.catch((e: unknown) => e)) as Error;
      expect(error.message).toContain('no such table: missing');
      expect(error.cause).toBeInstanceOf(Error);
      expect((error.cause as Error).message).toContain('no such table: missing');
    }
  });
});

describe('an insert without triggers', () => {
  // a stored trigger and one of the connection's own log every insert, as the schema's do
  const setUp = async () => {
    await engine.execute('CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL, n INTEGER)');
    await engine.execute('CREATE TABLE log (what TEXT, id TEXT)');
    await engine.execute("CREATE TRIGGER stored_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES ('stored', NEW.id); END");
    await engine.execute(SESSION_TRIGGER.create);
  };
  const SESSION_TRIGGER = {
    drop: 'DROP TRIGGER IF EXISTS temp.session_log',
    create: "CREATE TEMP TRIGGER IF NOT EXISTS session_log AFTER INSERT ON main.t BEGIN INSERT INTO log VALUES ('session', NEW.id); END",
  };
  const without = (after: string) => ({ withoutTriggers: { before: 'SELECT coalesce(max(rowid), 0) FROM t', sessionTriggers: [SESSION_TRIGGER], after } });
  const log = async () => (await engine.execute('SELECT what, id FROM log ORDER BY rowid')).rows.map((r) => `${r.what} ${r.id}`);
  // what the triggers would log, for the rows above the largest rowid before the statement
  const AFTER = "INSERT INTO log SELECT 'after', id FROM t WHERE rowid > ? ORDER BY rowid; INSERT INTO log SELECT 'after again', count(*) FROM t WHERE rowid > ?";

  test('fires none of them, runs `after` with the largest rowid before it, and leaves the triggers as they were', async () => {
    await setUp();
    await engine.execute("INSERT INTO t VALUES ('old', 0)");
    const result = await engine.execute('INSERT OR REPLACE INTO t VALUES (?, ?), (?, ?), (?, ?)', ['a', 1, 'old', 2, 'b', 3], without(AFTER));
    expect(result.rowsAffected).toBe(3);
    await engine.execute("INSERT INTO t VALUES ('later', 4)");
    await engine.execute("INSERT INTO t SELECT 'none', 5 WHERE 0", [], without(AFTER));
    expect(await log()).toEqual(['session old', 'stored old', 'after a', 'after old', 'after b', 'after again 3', 'session later', 'stored later']);
  });

  test.each([
    ['outside a transaction', false],
    ['inside one', true],
  ])('whose `after` fails keeps neither, %s, and the triggers fire again', async (_label, inTransaction) => {
    await setUp();
    if (inTransaction) await engine.execute('BEGIN');
    await expect(engine.execute("INSERT INTO t VALUES ('a', 1)", [], without('INSERT INTO missing SELECT ?'))).rejects.toThrow(/no such table: missing/);
    if (inTransaction) await engine.execute('COMMIT');
    expect((await engine.execute('SELECT id FROM t')).rows).toEqual([]);
    await engine.execute("INSERT INTO t VALUES ('b', 2)");
    expect(await log()).toEqual(['session b', 'stored b']);
  });
});

describe('a transaction that outgrew the cache', () => {
  /** An engine whose storage holds every wait for its writes until `release` is called. */
  async function heldStorage(writeBacklogBytes = 1 << 30) {
    let release!: () => void;
    const released = new Promise<void>((resolve) => (release = resolve));
    let waiting!: () => void;
    const waited = new Promise<void>((resolve) => (waiting = resolve));
    const held = await openMemoryEngine('spill.db', {
      writeBacklogBytes,
      onVfs: (vfs) => {
        const files = vfs as { jRead: (fileId: number, data: Uint8Array, offset: number) => Promise<number> };
        const read = files.jRead.bind(files);
        files.jRead = async (fileId, data, offset) => {
          if (data.byteLength === 1) {
            waiting();
            await released;
          }
          return read(fileId, data, offset);
        };
      },
    });
    return { held, release, waited };
  }
  const written = async (e: SqliteEngine) => (await e.storageWrites())!.databaseBytes;
  const rowsOf = async (e: SqliteEngine) => (await e.execute('SELECT count(*) AS n, sum(length(v)) AS bytes FROM t')).rows[0];
  const fill = (e: SqliteEngine, from: number, rows: number) =>
    e.execute(
      `WITH RECURSIVE n(i) AS (SELECT ${from} UNION ALL SELECT i + 1 FROM n WHERE i < ${from + rows - 1}) INSERT INTO t SELECT i, hex(randomblob(500)) FROM n`,
    );

  test('writes its pages before the commit while other calls are answered, and the commit writes little', async () => {
    const { held, release, waited } = await heldStorage();
    try {
      await held.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)');
      await held.execute('PRAGMA cache_size = 50');
      await held.execute('BEGIN');
      await fill(held, 0, 2000);
      const beforeFlush = await written(held);
      const flushed = held.flushCache();
      await waited;
      // the storage is still storing the pages: a read is answered meanwhile, with the transaction's rows
      expect(await rowsOf(held)).toEqual({ n: 2000, bytes: 2_000_000 });
      release();
      await flushed;
      expect(await written(held)).toBeGreaterThan(beforeFlush + 40 * 4096);
      const beforeCommit = await written(held);
      expect((await held.execute('COMMIT')).changedTables).toEqual(['t']);
      expect((await written(held)) - beforeCommit).toBeLessThan(8 * 4096);
      expect(await rowsOf(held)).toEqual({ n: 2000, bytes: 2_000_000 });

      // a flushed transaction that rolls back leaves the rows as they were
      await held.execute('BEGIN');
      await held.execute('DELETE FROM t WHERE id < 1000');
      await fill(held, 5000, 2000);
      await held.flushCache();
      await held.execute('ROLLBACK');
      expect(await rowsOf(held)).toEqual({ n: 2000, bytes: 2_000_000 });
    } finally {
      release();
      await held.close();
    }
  });

  test('a transaction still in the cache, or none, is left to its commit', async () => {
    const { held, release } = await heldStorage();
    try {
      await held.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)');
      await held.flushCache();
      await held.execute('BEGIN');
      await fill(held, 0, 100);
      const before = await written(held);
      // the storage is held: a wait for it would not end
      await held.flushCache();
      expect(await written(held)).toBe(before);
      await held.execute('COMMIT');
      expect(await rowsOf(held)).toEqual({ n: 100, bytes: 100_000 });
    } finally {
      release();
      await held.close();
    }
  });

  test('while the storage catches up with a large statement, reads are answered and the next write waits', async () => {
    const { held, release, waited } = await heldStorage(64 << 10);
    try {
      await held.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)');
      // the second large statement goes on while the storage stores the first; the next write waits for the first
      await fill(held, 0, 100);
      await waited;
      await fill(held, 100, 100);
      expect(await rowsOf(held)).toEqual({ n: 200, bytes: 200_000 });
      const done: string[] = [];
      const caughtUp = held.caughtUp().then(() => done.push('caught up'));
      const write = held.execute("INSERT INTO t VALUES (-1, 'x')").then(() => done.push('written'));
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(done).toEqual([]);
      release();
      await Promise.all([caughtUp, write]);
      expect(done).toEqual(['caught up', 'written']);
      expect(await rowsOf(held)).toEqual({ n: 201, bytes: 200_001 });
    } finally {
      release();
      await held.close();
    }
  });
});
