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
