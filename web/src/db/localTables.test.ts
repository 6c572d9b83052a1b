import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { applyRemoteChanges } from '../sync/remoteChanges';
import { memoryDatabase } from '../test/memoryDatabase';
import type { LocalDatabase } from './localDatabase';
import type { SqlParam, SqlValue } from './engine/types';
import { watchQuery } from './liveQuery';
import { chooseStorageMode } from './engine/storageMode';
import { createQueryLayer, nowText, type QueryLayer } from './query';
import { AppSchema, schemaTables } from './schema';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let db: LocalDatabase;
let q: QueryLayer;
beforeEach(async () => {
  db = await memoryDatabase();
  q = createQueryLayer(db);
});
afterEach(async () => {
  vi.useRealTimers();
  await db.close();
});

/** A value written to a column, and what the column and the upload queue then hold. */
const TYPED_VALUES: [string, string, SqlParam, SqlValue][] = [
  ['a text that is no number in an integer column', 'penguin_count', 'many', 0],
  ['a fraction in an integer column', 'penguin_count', 4.75, 4],
  ['a text with a number in front', 'penguin_count', '12 birds', 12],
  ['a text that is no number in a real column', 'latitude_recorded', 'north', 0],
  ['an integer in a real column', 'latitude_recorded', 3, 3],
  ['a number in a text column', 'notes', 42, '42'],
  ['null', 'penguin_count', null, null],
  ['a measured value that needs 16 digits', 'latitude_recorded', 0.3957541584968567, 0.3957541584968567],
  ['a value that needs 17 digits', 'latitude_recorded', 0.1 + 0.2, 0.1 + 0.2],
  ['a large real', 'latitude_recorded', 1.5e300, 1.5e300],
  ['null in a real column', 'latitude_recorded', null, null],
  ['a text with quotes', 'notes', 'say "hi" \\ there', 'say "hi" \\ there'],
  ['a text with control characters, accents and an emoji', 'notes', 'a\tb\nc\u0001 é 🐧', 'a\tb\nc\u0001 é 🐧'],
  ['a text of digits with a leading zero', 'notes', '007', '007'],
  ['an empty text', 'notes', '', ''],
];

describe('schema', () => {
  test('the sync schema holds the 21 tables with every column but id', () => {
    expect(AppSchema.tables).toHaveLength(21);
    expect(Object.keys(schemaTables)).toHaveLength(21);
    for (const table of AppSchema.tables) expect(table.columns.map((c) => c.name)).not.toContain('id');
    const raw = AppSchema.tables.find((t) => t.name === 'raw_ctd_rbr_data_values')!;
    const processed = AppSchema.tables.find((t) => t.name === 'processed_ctd_rbr_data_values')!;
    expect(raw.columns).toHaveLength(21);
    expect(raw.columns.map((c) => (c.name === 'raw_data_id' ? 'processed_data_id' : c.name))).toEqual(processed.columns.map((c) => c.name));
    expect(schemaTables.raw_ctd_rbr_data_values.columns.id.default).toBe('uuid');
    expect('default' in schemaTables.processed_ctd_rbr_data_values.columns.id).toBe(false);
  });

  test.each([
    ['Win32', 'opfs-coop-sync'],
    ['Windows', 'opfs-coop-sync'],
    ['MacIntel', 'opfs-coop-sync'],
    ['Linux x86_64', 'idb-batch-atomic'],
    ['linux', 'idb-batch-atomic'],
    ['X11; LINUX aarch64', 'idb-batch-atomic'],
  ])('platform %s stores the database as %s', (platform, mode) => {
    expect(chooseStorageMode(platform)).toBe(mode);
  });
});

describe('query layer', () => {
  test('inserts without id get fresh, different UUIDs and the declared literal defaults', async () => {
    await q.insertInto('organizations').values({ name: 'A' }).execute();
    await q
      .insertInto('organizations')
      .values([{ name: 'B' }, { name: 'C', org_short_id: 'ABCD' }])
      .execute();
    const rows = await q.selectFrom('organizations').selectAll().orderBy('name').execute();
    expect(rows.map((r) => r.org_short_id)).toEqual(['ZZZZ', 'ZZZZ', 'ABCD']);
    for (const row of rows) expect(row.id).toMatch(UUID_V4);
    expect(new Set(rows.map((r) => r.id)).size).toBe(3);
  });

  test('created_at is the time of each insert, as local ISO text with milliseconds and offset', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const first = new Date('2024-05-01T12:03:07.123Z');
    vi.setSystemTime(first);
    await q.insertInto('organizations').values({ id: 'one', name: 'A' }).execute();
    const second = new Date('2024-06-02T08:00:00.456Z');
    vi.setSystemTime(second);
    await q.insertInto('organizations').values({ id: 'two', name: 'B' }).execute();
    const rows = await q.selectFrom('organizations').select(['id', 'created_at']).orderBy('id').execute();
    expect(rows).toEqual([
      { id: 'one', created_at: nowText(first) },
      { id: 'two', created_at: nowText(second) },
    ]);
    expect(rows[0].created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$/);
    expect(new Date(rows[0].created_at).getTime()).toBe(first.getTime());
  });

  test('an update leaves out absent values, writes nulls, and fails with nothing to set', async () => {
    await q
      .insertInto('processed_data_improved')
      .values({
        id: 'p',
        data_type: 'ctd',
        user_id: 'u',
        org_id: 'o',
        sample_id: 's',
        processing_state: 'initiated',
        status_message: 'waiting',
        progress_percentage: 5,
      })
      .execute();
    await q.updateTable('processed_data_improved').set({ status_message: null, progress_percentage: undefined }).where('id', '=', 'p').execute();
    await expect(q.updateTable('processed_data_improved').set({ status_message: undefined }).where('id', '=', 'p').execute()).rejects.toThrow('No values to set');
    const row = await q.selectFrom('processed_data_improved').selectAll().executeTakeFirstOrThrow();
    expect(row).toMatchObject({ status_message: null, progress_percentage: 5, processing_state: 'initiated' });
  });

  test('a transaction of the query layer commits together or not at all', async () => {
    await expect(
      q.transaction().execute(async (tx) => {
        await tx.insertInto('organizations').values({ id: 'x', name: 'X' }).execute();
        throw new Error('stop');
      }),
    ).rejects.toThrow('stop');
    expect(await q.selectFrom('organizations').selectAll().execute()).toEqual([]);
    await q.transaction().execute(async (tx) => {
      await tx.insertInto('organizations').values({ id: 'x', name: 'X' }).execute();
      await tx.insertInto('organizations').values({ id: 'y', name: 'Y' }).execute();
    });
    const queued = await db.getNextCrudTransaction();
    expect((await queued!.entries()).map((c) => c.id)).toEqual(['x', 'y']);
  });
});

describe('plain SQL', () => {
  test('an insert without a not-null value stores null, and no default is filled in', async () => {
    await db.execute('INSERT INTO organizations (id) VALUES (?)', ['o1']);
    expect(await db.getAll('SELECT * FROM organizations')).toEqual([{ id: 'o1', name: null, created_at: null, org_short_id: null }]);
  });

  test('values read back in their column type; identifiers read back unchanged', async () => {
    const readId = '0f8fad5b-d9cb-469f-a165-70867728950e';
    await db.execute(
      `INSERT INTO processed_kraken_uniq_stdout (id, user_id, org_id, sample_id, processed_data_id, classified,
         feature_id, tax_id, read_length, hit_data) VALUES (?, 'u', 'o', 's', 'p', ?, ?, ?, ?, ?)`,
      ['r1', '1', readId, '42', '150', '0:1'],
    );
    await db.execute('INSERT INTO processed_data_improved (id, progress_percentage) VALUES (?, ?)', ['p', '0.25']);
    const [read] = await db.getAll('SELECT classified, feature_id, tax_id, read_length FROM processed_kraken_uniq_stdout');
    expect(read).toEqual({ classified: 1, feature_id: readId, tax_id: 42, read_length: 150 });
    const [run] = await db.getAll('SELECT progress_percentage FROM processed_data_improved');
    expect(run.progress_percentage).toBe(0.25);
  });

  test.each(TYPED_VALUES)('%s reads back in the column type, on insert, update and in the upload queue', async (_label, column, value, expected) => {
    await db.execute(`INSERT INTO sample_group_metadata (id, ${column}) VALUES ('g', ?)`, [value]);
    expect(await db.getAll(`SELECT ${column} AS v FROM sample_group_metadata`)).toEqual([{ v: expected }]);
    // The queue holds the typed value (a value given its type on the way may add a PATCH of it).
    const queued = await db.getNextCrudTransaction();
    expect((await queued!.entries())[0].op).toBe('PUT');
    for (const entry of await queued!.entries()) expect(entry.opData?.[column]).toEqual(expected);
    await queued!.complete();
    await db.execute(`UPDATE sample_group_metadata SET ${column} = ? WHERE id = 'g'`, ['7']);
    await db.execute(`UPDATE sample_group_metadata SET ${column} = ? WHERE id = 'g'`, [value]);
    expect(await db.getAll(`SELECT ${column} AS v FROM sample_group_metadata`)).toEqual([{ v: expected }]);
    const patches = (await db.getAll<{ data: string }>('SELECT data FROM ps_crud ORDER BY id')).map((r) => JSON.parse(r.data)[column]);
    expect(patches.at(-1)).toEqual(expected);
  });
});

describe('upload queue', () => {
  test('local writes are queued per transaction as PUT, PATCH of changed columns and DELETE, in order', async () => {
    await db.writeTransaction(async (tx) => {
      await tx.execute("INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('n1', 'o', 'Top', 'folder', 1)");
      await tx.execute("UPDATE file_nodes SET name = 'Renamed', type = 'folder' WHERE id = 'n1'");
    });
    await db.execute("UPDATE file_nodes SET name = 'Renamed' WHERE id = 'n1'"); // no change: nothing queued
    await db.execute("DELETE FROM file_nodes WHERE id = 'n1'");

    const first = await db.getNextCrudTransaction();
    expect((await first!.entries()).map((c) => [c.op, c.id, c.opData])).toEqual([
      ['PUT', 'n1', expect.objectContaining({ org_id: 'o', name: 'Top', type: 'folder', droppable: 1, parent_id: null })],
      ['PATCH', 'n1', { name: 'Renamed' }],
    ]);
    await first!.complete();
    const second = await db.getNextCrudTransaction();
    expect((await second!.entries()).map((c) => [c.op, c.id, c.opData])).toEqual([['DELETE', 'n1', undefined]]);
    await second!.complete();
    expect(await db.getNextCrudTransaction()).toBeNull();
  });

  test('downloaded changes are not queued and do not overwrite rows whose local change waits', async () => {
    await db.execute("INSERT INTO organizations (id, name) VALUES ('mine', 'Local name')");
    await applyRemoteChanges(
      db,
      [
        { table: 'organizations', op: 'PUT', id: 'mine', data: { name: 'Server name' } },
        { table: 'organizations', op: 'PUT', id: 'theirs', data: { name: 'Other', org_short_id: 'ABCD' } },
        { table: 'unknown_table', op: 'PUT', id: 'x', data: {} },
      ],
      { position: '7' },
    );
    expect(await db.getAll('SELECT id, name FROM organizations ORDER BY id')).toEqual([
      { id: 'mine', name: 'Local name' },
      { id: 'theirs', name: 'Other' },
    ]);
    expect(await db.getState('position')).toBe('7');
    const queued = await db.getNextCrudTransaction();
    expect((await queued!.entries()).map((c) => c.id)).toEqual(['mine']);
  });
});

describe('an insert that does the work of its triggers after it, for all its rows at once', () => {
  const queue = () =>
    db.getAll<{ tx_id: number; tbl: string; row_id: string; op: string; data: string }>('SELECT tx_id, tbl, row_id, op, data FROM ps_crud ORDER BY id');
  const insertAll = (options = {}) =>
    db.execute(
      `INSERT INTO sample_group_metadata (id, penguin_count, latitude_recorded, notes) VALUES ${TYPED_VALUES.map(() => '(?, ?, ?, ?)').join(', ')}`,
      TYPED_VALUES.flatMap(([label, column, value]) => [
        label,
        ...['penguin_count', 'latitude_recorded', 'notes'].map((c) => (c === column ? value : null)),
      ]) as never,
      options,
    );

  test('queues the entries its triggers would, in the order of the rows, after rows that were there and gone', async () => {
    await db.execute("INSERT INTO sample_group_metadata (id) VALUES ('kept'), ('gone')");
    await db.execute("DELETE FROM sample_group_metadata WHERE id = 'gone'");
    await db.execute('DELETE FROM ps_crud');
    await insertAll();
    // a value given its column type after the insert adds a PATCH of it, which one statement spares
    const byTriggers = (await queue()).filter((e) => e.op === 'PUT');
    expect(byTriggers).toHaveLength(TYPED_VALUES.length);
    await db.execute("DELETE FROM sample_group_metadata WHERE id <> 'kept'");
    await db.execute('DELETE FROM ps_crud');
    await insertAll({ insertsInto: 'sample_group_metadata' });
    const inOne = await queue();
    // its entries only name their rows, whose values the upload reads
    expect(inOne.map(({ tx_id: _, data, ...e }) => ({ ...e, data: data ?? 'named' }))).toEqual(byTriggers.map(({ tx_id: _, ...e }) => ({ ...e, data: 'named' })));
    const uploaded = await (await db.getNextCrudTransaction())!.entries();
    expect(uploaded.map((e) => [e.op, e.id, e.opData])).toEqual(byTriggers.map((e) => [e.op, e.row_id, JSON.parse(e.data)]));
    expect(new Set(inOne.map((e) => e.tx_id)).size).toBe(1);
    expect(await db.getAll('SELECT count(*) AS n FROM sample_group_metadata')).toEqual([{ n: TYPED_VALUES.length + 1 }]);
  });

  test('shares the transaction of the statements around it', async () => {
    await db.writeTransaction(async (tx) => {
      await tx.execute("INSERT INTO file_nodes (id, org_id, name, type) VALUES ('before', 'o', 'A', 'folder')");
      await tx.execute("INSERT INTO file_nodes (id, org_id, name, type) VALUES ('x', 'o', 'X', 'folder'), ('y', 'o', 'Y', 'folder')", [], {
        insertsInto: 'file_nodes',
      });
      await tx.execute("UPDATE file_nodes SET name = 'B' WHERE id = 'x'");
    });
    const entries = await queue();
    expect(entries.map((e) => [e.op, e.row_id])).toEqual([
      ['PUT', 'before'],
      ['PUT', 'x'],
      ['PUT', 'y'],
      ['PATCH', 'x'],
    ]);
    expect(new Set(entries.map((e) => e.tx_id)).size).toBe(1);
  });

  test('that fails keeps neither its rows nor entries, and later writes are queued as before', async () => {
    await db.execute("INSERT INTO file_nodes (id, org_id, name, type) VALUES ('taken', 'o', 'A', 'folder')");
    const failing = "INSERT INTO file_nodes (id, org_id, name, type) VALUES ('new', 'o', 'N', 'folder'), ('taken', 'o', 'B', 'folder')";
    await expect(db.execute(failing, [], { insertsInto: 'file_nodes' })).rejects.toThrow(/UNIQUE constraint failed: file_nodes.id/);
    await expect(db.writeTransaction((tx) => tx.execute(failing, [], { insertsInto: 'file_nodes' }))).rejects.toThrow(/UNIQUE/);
    await db.execute("INSERT INTO file_nodes (id, org_id, name, type) VALUES ('later', 'o', 'L', 'folder')");
    expect(await db.getAll('SELECT id FROM file_nodes ORDER BY id')).toEqual([{ id: 'later' }, { id: 'taken' }]);
    expect((await queue()).map((e) => e.row_id)).toEqual(['taken', 'later']);
  });

  test('downloaded rows take their column types as before, are not queued, and later local writes are', async () => {
    const changes = TYPED_VALUES.map(([label, column, value]) => ({ table: 'sample_group_metadata', op: 'PUT' as const, id: label, data: { [column]: value } }));
    await applyRemoteChanges(db, changes, {});
    await applyRemoteChanges(db, changes.slice(0, 3), {}); // again: the rows are replaced
    for (const [label, column, , expected] of TYPED_VALUES) {
      expect(await db.getAll(`SELECT ${column} AS v FROM sample_group_metadata WHERE id = ?`, [label])).toEqual([{ v: expected }]);
    }
    expect(await queue()).toEqual([]);
    await db.execute("UPDATE sample_group_metadata SET notes = 'mine' WHERE id = 'null'");
    expect((await queue()).map((e) => [e.op, e.row_id])).toEqual([['PATCH', 'null']]);
  });

  test('queues nothing and numbers no transaction when it inserts no row', async () => {
    await db.execute("INSERT INTO file_nodes (id, org_id, name, type) SELECT 'a', 'o', 'A', 'folder' WHERE 0", [], { insertsInto: 'file_nodes' });
    expect(await db.getState('last_tx')).toBeNull();
    expect(await queue()).toEqual([]);
  });
});

describe('entries of an insert that only name their rows', () => {
  const ROWS: [string, SqlParam, SqlParam, SqlParam][] = [
    ['x', 3, 0.1 + 0.2, 'first "x" é 🐧'],
    ['y', null, 1.5e300, null],
  ];
  const insert = (target: LocalDatabase, named: boolean, rows = ROWS) =>
    target.execute(
      `INSERT INTO sample_group_metadata (id, penguin_count, latitude_recorded, notes) VALUES ${rows.map(() => '(?, ?, ?, ?)').join(', ')}`,
      rows.flat(),
      named ? { insertsInto: 'sample_group_metadata' } : {},
    );
  /** What the uploads send, transaction by transaction, each completed after it is read. */
  const uploads = async (target: LocalDatabase) => {
    const sent: unknown[] = [];
    for (let next = await target.getNextCrudTransaction(); next; next = await target.getNextCrudTransaction()) {
      for await (const batch of next.batches(1, 1 << 20)) sent.push(batch.map((e) => [e.table, e.op, e.id, e.opData]));
      await next.complete();
    }
    return sent;
  };
  const later: [string, (target: LocalDatabase, named: boolean) => Promise<unknown>][] = [
    ['updated', (t) => t.execute("UPDATE sample_group_metadata SET notes = 'later', latitude_recorded = 2.5 WHERE id = 'x'")],
    [
      'updated in the same transaction',
      (t, named) =>
        t.writeTransaction(async (tx) => {
          await insert({ execute: tx.execute } as LocalDatabase, named, [['z', 1, 1, 'z']]);
          await tx.execute("UPDATE sample_group_metadata SET notes = 'later' WHERE id IN ('x', 'z')");
        }),
    ],
    ['deleted', (t) => t.execute("DELETE FROM sample_group_metadata WHERE id = 'x'")],
    ['replaced', (t) => t.execute("INSERT OR REPLACE INTO sample_group_metadata (id, notes) VALUES ('x', 'replaced')")],
    ['given a new id', (t) => t.execute("UPDATE sample_group_metadata SET id = 'x2' WHERE id = 'x'")],
    [
      'deleted and inserted again, then updated',
      async (t, named) => {
        await t.execute("DELETE FROM sample_group_metadata WHERE id = 'x'");
        await insert(t, named, [['x', 9, 9.5, 'again']]);
        await t.execute("UPDATE sample_group_metadata SET notes = 'third' WHERE id = 'x'");
      },
    ],
    ['changed by the server meanwhile', (t) => applyRemoteChanges(t, [{ table: 'sample_group_metadata', op: 'PUT', id: 'x', data: { notes: 'server' } }], {})],
    ['all erased', (t) => t.clearAll()],
  ];

  test.each(later)('upload the values of the rows as inserted when a row is then %s', async (_label, write) => {
    const today = await memoryDatabase();
    try {
      for (const [target, named] of [
        [db, true],
        [today, false],
      ] as const) {
        await insert(target, named);
        const queued = await target.getAll<{ data: string | null }>('SELECT data FROM ps_crud ORDER BY id');
        expect(queued.map((e) => e.data === null)).toEqual(ROWS.map(() => named));
        await write(target, named);
      }
      const sent = await uploads(db);
      expect(sent).toEqual(await uploads(today));
      expect(await db.getAll('SELECT * FROM sample_group_metadata ORDER BY id')).toEqual(await today.getAll('SELECT * FROM sample_group_metadata ORDER BY id'));
    } finally {
      await today.close();
    }
  });

  test('an upload tried again sends what the first try sent, though the rows changed in between', async () => {
    await insert(db, true);
    const first = await db.getNextCrudTransaction();
    const tried = await first!.entries();
    expect(tried.map((e) => [e.id, e.opData])).toEqual(
      ROWS.map(([id, penguin_count, latitude_recorded, notes]) => [id, expect.objectContaining({ penguin_count, latitude_recorded, notes })]),
    );
    await db.execute("UPDATE sample_group_metadata SET notes = 'between' WHERE id = 'x'");
    await db.execute("DELETE FROM sample_group_metadata WHERE id = 'y'");
    const again = await db.getNextCrudTransaction();
    expect(again!.transactionId).toBe(first!.transactionId);
    expect(await again!.entries()).toEqual(tried);
    const batches: unknown[] = [];
    for await (const batch of again!.batches(10, 1 << 20)) batches.push(...batch);
    expect(batches).toEqual(tried);
  });
});

describe('live queries', () => {
  test('a live query runs again when a table it reads changes, and not for other tables', async () => {
    const results: unknown[][] = [];
    const stop = watchQuery(db, 'SELECT name FROM organizations ORDER BY name', [], { onResult: (rows) => results.push(rows) });
    await vi.waitFor(() => expect(results).toHaveLength(1));
    await db.execute("INSERT INTO sample_locations (id, label) VALUES ('l', 'L')");
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    await vi.waitFor(() => expect(results.at(-1)).toEqual([{ name: 'A' }]));
    await applyRemoteChanges(db, [{ table: 'organizations', op: 'PUT', id: 'b', data: { name: 'B' } }], {});
    await vi.waitFor(() => expect(results.at(-1)).toEqual([{ name: 'A' }, { name: 'B' }]));
    expect(results).toHaveLength(3);
    stop();
  });
});

describe('a save of many statements', () => {
  const insertNode = (id: string) => `INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('${id}', 'o', '${id}', 'folder', 0)`;

  /** A save of two parts that stops after the first until `openGate()`, as one does while the next part is on its way from the host. */
  const gatedSave = (second = 'part-2') => {
    let openGate!: () => void;
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    let firstStored = false;
    const save = db.saveTransaction(async (tx) => {
      await tx.execute(insertNode('part-1'));
      firstStored = true;
      await gate;
      await tx.execute(insertNode(second));
    });
    return { save, openGate, firstStored: () => firstStored };
  };

  test('reads and small writes asked for during a save go between its statements; the upload queue waits until it ends', async () => {
    await db.execute(insertNode('before'));
    let openGate!: () => void;
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    const events: string[] = [];
    const save = db.saveTransaction(async (tx) => {
      await tx.execute(insertNode('part-1'));
      events.push('part 1 stored');
      await gate; // a long part under way
      await tx.execute(insertNode('part-2'));
      events.push('save done');
    });
    await vi.waitFor(() => expect(events).toEqual(['part 1 stored']));
    const read = db.getAll<{ id: string }>('SELECT id FROM file_nodes ORDER BY id').then((rows) => {
      events.push(`read ${rows.map((r) => r.id).join(',')}`);
    });
    const write = db.execute(insertNode('after')).then(() => events.push('write done'));
    const queue = db.hasPendingUploads().then(() => events.push('queue read'));
    openGate();
    await Promise.all([save, read, write, queue]);
    // the read came between the parts and saw the first, the write too; the read of the upload
    // queue came after the save
    expect(events).toEqual(['part 1 stored', 'read before,part-1', 'write done', 'save done', 'queue read']);
    // the save is one upload, after the rows before it and before the write it let go
    const uploads: string[][] = [];
    for (let queued = await db.getNextCrudTransaction(); queued; queued = await db.getNextCrudTransaction()) {
      uploads.push((await queued.entries()).map((e) => e.id));
      await queued.complete();
    }
    expect(uploads).toEqual([['before'], ['part-1', 'part-2'], ['after']]);
    expect(await db.getAll("SELECT key FROM ps_kv WHERE key LIKE 'open_save:%'")).toEqual([]);
  });

  test('a save that fails after small writes went between its steps leaves none of its rows and keeps the writes', async () => {
    const { save, openGate, firstStored } = gatedSave('part-1'); // its second part fails on the key of the first
    const failed = save.catch((failure: unknown) => failure);
    await vi.waitFor(() => expect(firstStored()).toBe(true));
    await db.writeTransaction((tx) => tx.execute(insertNode('event')));
    await db.execute("UPDATE file_nodes SET name = 'renamed' WHERE id = 'event'");
    openGate();
    expect(String(await failed)).toContain('UNIQUE constraint failed');
    expect(await db.getAll('SELECT id, name FROM file_nodes')).toEqual([{ id: 'event', name: 'renamed' }]);
    const queued = await db.getNextCrudTransaction();
    expect((await queued!.entries()).map((e) => [e.op, e.id])).toEqual([['PUT', 'event']]);
    await queued!.complete();
    const next = await db.getNextCrudTransaction();
    expect((await next!.entries()).map((e) => [e.op, e.id, e.opData])).toEqual([['PATCH', 'event', { name: 'renamed' }]]);
    expect(await db.getAll("SELECT key FROM ps_kv WHERE key LIKE 'open_save:%'")).toEqual([]);
  });

  test("an uploaded transaction of many entries leaves the queue in parts, the page's reads answered between them", async () => {
    const nodes = JSON.stringify(Array.from({ length: 45_000 }, (_, i) => `n${i}`));
    await db.execute(`INSERT INTO file_nodes (id, org_id, name, type, droppable) SELECT value, 'o', value, 'folder', 0 FROM json_each(?)`, [nodes], {
      insertsInto: 'file_nodes',
    });
    await db.execute(insertNode('later'));
    const queued = await db.getNextCrudTransaction();
    const events: string[] = [];
    const done = queued!.complete().then(() => events.push('completed'));
    const read = db.getAll('SELECT count(*) AS n FROM file_nodes').then(() => events.push('read'));
    await Promise.all([done, read]);
    expect(events).toEqual(['read', 'completed']);
    const next = await db.getNextCrudTransaction();
    expect((await next!.entries()).map((e) => e.id)).toEqual(['later']);
  });

  test('a read asked for while a save waits for its next part is answered at once, not after the part', async () => {
    const { save, openGate, firstStored } = gatedSave();
    await vi.waitFor(() => expect(firstStored()).toBe(true));
    expect(await db.getAll('SELECT id FROM file_nodes')).toEqual([{ id: 'part-1' }]);
    openGate();
    await save;
  });

  test('a read that waits for the database when a save starts is answered between its statements', async () => {
    // another caller holds the database; the save and then the read wait for it
    const { release } = await db.acquire();
    const { save, openGate, firstStored } = gatedSave();
    const read = db.getAll<{ id: string }>('SELECT id FROM file_nodes ORDER BY id');
    release();
    await vi.waitFor(() => expect(firstStored()).toBe(true));
    // answered before the save's end: it saw none or the first part, never the second
    expect((await read).map((r) => r.id)).not.toContain('part-2');
    openGate();
    await save;
    expect(await db.getAll('SELECT id FROM file_nodes ORDER BY id')).toEqual([{ id: 'part-1' }, { id: 'part-2' }]);
  });

  test('a save that fails after a read in between rolls back whole, and live queries read again', async () => {
    const results: string[][] = [];
    const { save, openGate, firstStored } = gatedSave('part-1'); // the same id again: the save fails
    await vi.waitFor(() => expect(firstStored()).toBe(true));
    const stop = watchQuery<{ id: string }>(db, 'SELECT id FROM file_nodes ORDER BY id', [], { onResult: (rows) => results.push(rows.map((r) => r.id)) });
    openGate();
    await expect(save).rejects.toThrow(/UNIQUE/);
    await vi.waitFor(() => expect(results).toEqual([['part-1'], []]));
    expect(await db.getAll('SELECT id FROM ps_crud')).toEqual([]);
    stop();
  });
});
