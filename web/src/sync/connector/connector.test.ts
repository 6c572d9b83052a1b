import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import type { CrudEntry } from '../../db/crud';
import { memoryDatabase } from '../../test/memoryDatabase';
import type { LocalDatabase } from '../../db/localDatabase';
import { BackendConnector } from './index';
import { useSessionProblem } from '../sessionProblem';
import { utf8Length } from '../../db/utf8Length';
import { chunkArray, groupCrudOperations } from './grouping';
import { MAX_ADDRESS_IDS_BYTES, MAX_BATCH_BYTES, TAKEN_BACK_MESSAGE, withLinearColumnScan } from './uploadData';

type Call = { table: string; kind: 'upsert' | 'update' | 'delete'; count: number; ids: string[]; values?: unknown };

type Failure = string | null | { message: string; status: number };

/**
 * A stand-in for the backend client's table interface that records every request. `stored` is
 * what the server holds; an update or delete changes the stored rows except those `filtered`
 * (as row-level security would) and answers the ids it changed.
 */
function fakeTables(fail: (call: Call) => Failure = () => null, stored: Record<string, unknown>[] = [], filtered: (id: string) => boolean = () => false) {
  const calls: Call[] = [];
  const commits: string[] = [];
  /** The upload transaction each request named, in order. */
  const keys: string[] = [];
  const request = <T>(answer: Promise<T>) =>
    Object.assign(answer, {
      setHeader: (name: string, value: string) => {
        if (name === 'X-Upload-Transaction') keys.push(value);
        return answer;
      },
    });
  const answer = (call: Call) => {
    calls.push(call);
    const failure = fail(call);
    if (!failure) return null;
    const { message, status } = typeof failure === 'string' ? { message: failure, status: 0 } : failure;
    return { error: { message }, status, data: null };
  };
  const write = (call: Call, change: (row: Record<string, unknown>) => void) => {
    const failed = answer(call);
    if (failed) return request(Promise.resolve(failed));
    const changed = stored.filter((r) => call.ids.includes(String(r.id)) && !filtered(String(r.id)));
    changed.forEach(change);
    return request(Promise.resolve({ error: null, status: 200, data: changed.map((r) => ({ id: r.id })) }));
  };
  const client = {
    from: (table: string) => ({
      select: () => ({
        in: (_column: string, ids: string[]) => request(Promise.resolve({ data: stored.filter((r) => ids.includes(String(r.id))), error: null, status: 200 })),
      }),
      upsert: (records: Record<string, unknown>[]) => {
        const failed = answer({ table, kind: 'upsert', count: records.length, ids: records.map((r) => String(r.id)), values: records });
        if (failed) return request(Promise.resolve(failed));
        for (const record of records) {
          const row = stored.find((r) => r.id === record.id);
          if (row) Object.assign(row, record);
          else stored.push({ ...record });
        }
        return request(Promise.resolve({ error: null, status: 201 }));
      },
      update: (values: Record<string, unknown>) => ({
        eq: (_column: string, id: string) => ({
          select: () => write({ table, kind: 'update', count: 1, ids: [id], values }, (row) => Object.assign(row, values)),
        }),
      }),
      delete: () => ({
        in: (_column: string, ids: string[]) => ({
          select: () => write({ table, kind: 'delete', count: ids.length, ids }, (row) => stored.splice(stored.indexOf(row), 1)),
        }),
      }),
    }),
    rpc: (_name: string, args: { transaction: string }) => {
      commits.push(args.transaction);
      return Promise.resolve({ error: null, status: 200 });
    },
  };
  return { client: client as unknown as SupabaseClient, calls, commits, keys };
}

let db: LocalDatabase;
let logs: string[];
beforeEach(async () => {
  db = await memoryDatabase();
  logs = [];
  const record = (...args: unknown[]) => logs.push(args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : JSON.stringify(a))).join(' '));
  vi.spyOn(console, 'log').mockImplementation(record);
  vi.spyOn(console, 'error').mockImplementation(record);
  vi.spyOn(console, 'warn').mockImplementation(record);
});
afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  await db.close();
});

const entry = (table: string, op: CrudEntry['op'], id: string): CrudEntry => ({ clientId: 0, transactionId: 1, table, op, id });

/** Counts the upload queue's entries read from the database so far, and at each request. */
function queueReads() {
  const read = { rows: 0, atCall: [] as number[] };
  const execute = db.execute.bind(db);
  vi.spyOn(db, 'execute').mockImplementation(async (sql, params) => {
    const result = await execute(sql, params);
    if (/SELECT id, tbl, row_id, op, data FROM ps_crud/.test(sql)) read.rows += result.rows.length;
    return result as never;
  });
  return read;
}

describe('grouping and batches', () => {
  test('groups by table and operation in the order of their first entries', () => {
    const groups = groupCrudOperations([entry('A', 'PUT', 'a1'), entry('B', 'PATCH', 'b1'), entry('A', 'PUT', 'a2'), entry('A', 'DELETE', 'a1')]);
    expect([...groups].map(([key, list]) => [key, list.map((e) => e.id)])).toEqual([
      ['A-PUT', ['a1', 'a2']],
      ['B-PATCH', ['b1']],
      ['A-DELETE', ['a1']],
    ]);
  });

  test.each([
    [0, 3, []],
    [5, 2, [2, 2, 1]],
    [6, 3, [3, 3]],
    [2, 10, [2]],
  ])('%i entries in batches of %i', (length, size, sizes) => {
    const list = Array.from({ length }, (_, i) => i);
    const batches = chunkArray(list, size);
    expect(batches.map((b) => b.length)).toEqual(sizes);
    expect(batches.flat()).toEqual(list);
  });
});

describe('uploadData', () => {
  test('10,000 long reads go in upserts of at most 32 MiB of JSON each, in order, read as they go', async () => {
    const bases = 'ACGT'.repeat(1000);
    await db.executeBatch(
      `INSERT INTO raw_fastq_data (id, feature_id, sequence, quality, read, raw_data_id) VALUES (?, ?, ?, ?, ?, 'r')`,
      Array.from({ length: 10_000 }, (_, i) => [`id-${i}`, `read-${i}`, bases, bases, i]),
    );
    const read = queueReads();
    const { client, calls } = fakeTables(() => (read.atCall.push(read.rows), null));
    await new BackendConnector(client).uploadData(db);
    expect(calls.length).toBeGreaterThan(1);
    for (const call of calls) expect(utf8Length(JSON.stringify(call.values))).toBeLessThanOrEqual(MAX_BATCH_BYTES);
    // The queue is read a page at a time: at each request, no more than a batch and a page of
    // about 4 MiB (some 500 of these reads) ahead of what was sent before it.
    let sent = 0;
    for (const [i, call] of calls.entries()) {
      expect(read.atCall[i]).toBeLessThanOrEqual(sent + call.count + 1_000);
      sent += call.count;
    }
    expect(calls.flatMap((c) => c.ids)).toEqual(Array.from({ length: 10_000 }, (_, i) => `id-${i}`));
    expect(logs.at(-1)).toBe('Data upload successful.');
  }, 240_000); // tens of megabytes through the database: minutes on two busy cores

  test('the batch the backend client gets yields the same column list from its reduce', () => {
    const records = Array.from({ length: 10_000 }, (_, i) => ({ id: String(i), name: 'n', ...(i === 7 ? { extra: 1 } : {}) }));
    const plain = records.slice(0, 50).reduce((acc: string[], x) => acc.concat(Object.keys(x)), []);
    const batch = withLinearColumnScan(records);
    const columns = batch.reduce((acc: string[], x) => acc.concat(Object.keys(x)), []);
    expect(columns.slice(0, plain.length)).toEqual(plain);
    expect([...new Set(columns)]).toEqual(['id', 'name', 'extra']);
    expect(JSON.parse(JSON.stringify(batch))).toEqual(records);
  });

  test('25,000 inserts go as three upserts of 10,000, 10,000 and 5,000, then the transaction completes', async () => {
    await db.executeBatch(
      "INSERT INTO taxdb_pr2 (id, parent_id, rank, tax_name) VALUES (?, 1, 'species', 'x')",
      Array.from({ length: 25_000 }, (_, i) => [String(i)]),
    );
    const { client, calls, commits, keys } = fakeTables();
    await new BackendConnector(client).uploadData(db);
    expect(calls.map((c) => [c.table, c.kind, c.count])).toEqual([
      ['taxdb_pr2', 'upsert', 10_000],
      ['taxdb_pr2', 'upsert', 10_000],
      ['taxdb_pr2', 'upsert', 5_000],
    ]);
    // one upload transaction, committed once all three are sent
    expect(new Set(keys).size).toBe(1);
    expect(keys).toHaveLength(3);
    expect(commits).toEqual([keys[0]]);
    expect((calls[0].values as Record<string, unknown>[])[0]).toEqual({ id: '0', parent_id: 1, rank: 'species', tax_name: 'x' });
    expect(await db.getNextCrudTransaction()).toBeNull();
    expect(logs).toContain('Uploading data (attempt 1/10) with batching...');
    expect(logs).toContain('Data upload successful.');
  }, 240_000); // tens of megabytes through the database: minutes on two busy cores

  test("a delete of 1,000 rows goes in requests whose address's ids stay within 8 KiB", async () => {
    const ids = Array.from({ length: 1000 }, (_, i) => `6f1d3c1e-5b7a-4c55-9a49-${String(i).padStart(12, '0')}`);
    await db.executeBatch(
      "INSERT INTO organizations (id, name) VALUES (?, 'n')",
      ids.map((id) => [id]),
    );
    await (await db.getNextCrudTransaction())!.complete();
    await db.execute('DELETE FROM organizations');
    const { client, calls } = fakeTables(
      undefined,
      ids.map((id) => ({ id, name: 'n' })),
    );
    await new BackendConnector(client).uploadData(db);
    expect(calls.length).toBeGreaterThan(1);
    for (const call of calls) expect(call.ids.map(encodeURIComponent).join('%2C').length).toBeLessThanOrEqual(MAX_ADDRESS_IDS_BYTES);
    expect(calls.flatMap((c) => c.ids)).toEqual(ids);
    expect(logs.at(-1)).toBe('Data upload successful.');
  });

  test('[insert A, update B, insert A, delete A] goes as one upsert of both A rows, the update of B, the delete', async () => {
    await db.execute("INSERT INTO organizations (id, name) VALUES ('b', 'B')");
    (await db.getNextCrudTransaction())!.complete();
    await db.writeTransaction(async (tx) => {
      await tx.execute("INSERT INTO organizations (id, name) VALUES ('a1', 'A1')");
      await tx.execute("UPDATE organizations SET name = 'B2' WHERE id = 'b'");
      await tx.execute("INSERT INTO organizations (id, name) VALUES ('a2', 'A2')");
      await tx.execute("DELETE FROM organizations WHERE id = 'a1'");
    });
    const { client, calls } = fakeTables(undefined, [{ id: 'b', name: 'B' }]);
    await new BackendConnector(client).uploadData(db);
    expect(logs.at(-1)).toBe('Data upload successful.');
    expect(calls.map((c) => [c.kind, c.ids])).toEqual([
      ['upsert', ['a1', 'a2']],
      ['update', ['b']],
      ['delete', ['a1']],
    ]);
    expect(calls[1].values).toEqual({ name: 'B2' });
  });

  test('a failing table interface gives ten attempts with waits of 1 to 9 seconds and keeps the transaction', async () => {
    vi.useFakeTimers();
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    const { client, calls } = fakeTables(() => 'permission denied for table organizations');
    const started = Date.now();
    const upload = new BackendConnector(client).uploadData(db);
    await vi.runAllTimersAsync();
    await upload;
    expect(calls).toHaveLength(10);
    expect(Date.now() - started).toBe(45_000);
    const retries = logs.filter((l) => l.startsWith('Retrying after'));
    expect(retries).toEqual(Array.from({ length: 9 }, (_, i) => `Retrying after ${(i + 1) * 1000}ms... (attempt ${i + 2} of 10)`));
    expect(logs.at(-1)).toBe('Max retry attempts (10) reached. Not discarding transaction, but will not retry again.');
    expect(logs.filter((l) => l.startsWith('Error uploading data in batch:'))[0]).toContain('permission denied');
    expect((await (await db.getNextCrudTransaction())!.entries()).map((c) => c.id)).toEqual(['a']);
  });

  test('a failure on the last batch sends the whole transaction again, and an unknown operation fails', async () => {
    vi.useFakeTimers();
    await db.executeBatch(
      "INSERT INTO taxdb_pr2 (id, parent_id, rank, tax_name) VALUES (?, 1, 'species', 'x')",
      Array.from({ length: 5 }, (_, i) => [String(i)]),
    );
    let failures = 1;
    const { client, calls, commits, keys } = fakeTables((call) => (call.ids.includes('4') && failures-- > 0 ? 'timeout' : null));
    // the changes sent so far, as the sync status is told them: from 0 again with each attempt
    const reported: number[] = [];
    const source = { getNextCrudTransaction: () => db.getNextCrudTransaction(), reportUploadSent: (sent: number) => reported.push(sent) };
    const upload = new BackendConnector(client).uploadData(source, 1, 10, 2);
    await vi.runAllTimersAsync();
    await upload;
    expect(calls.map((c) => c.ids)).toEqual([['0', '1'], ['2', '3'], ['4'], ['0', '1'], ['2', '3'], ['4']]);
    expect(reported).toEqual([0, 2, 4, 0, 2, 4, 5]);
    // the failed attempt is never committed (the backend rolls it back); the next one, a transaction of its own, is
    expect(keys.slice(0, 3).every((k) => k === keys[0]) && keys.slice(3).every((k) => k === keys[3]) && keys[0] !== keys[3]).toBe(true);
    expect(commits).toEqual([keys[3]]);
    expect(await db.getNextCrudTransaction()).toBeNull();

    const odd = {
      getNextCrudTransaction: async () => ({
        batches: async function* () {
          yield [entry('A', 'MERGE' as CrudEntry['op'], 'x')];
        },
        complete: vi.fn(),
        takeBack: vi.fn(),
        refuse: vi.fn(),
      }),
    };
    await new BackendConnector(client).uploadData(odd, 1, 1);
    expect(logs.some((l) => l.includes('Unsupported operation type: MERGE'))).toBe(true);
  });

  describe('a transaction the backend refuses for good', () => {
    const message = 'null value in column "name" of relation "organizations" violates not-null constraint';
    const names = () => db.getAll('SELECT id, name FROM organizations ORDER BY id');

    /** a is on the server; then one transaction renames a and adds b without a name, and a later one adds c. */
    async function refusedUpload(refuse: { on: boolean }) {
      await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
      await (await db.getNextCrudTransaction())!.complete();
      await db.writeTransaction(async (tx) => {
        await tx.execute("UPDATE organizations SET name = 'A2' WHERE id = 'a'");
        await tx.execute("INSERT INTO organizations (id, name) VALUES ('b', NULL)");
      });
      await db.execute("INSERT INTO organizations (id, name) VALUES ('c', 'C')");
      const fake = fakeTables((call) => (refuse.on && call.ids.includes('b') ? { message, status: 400 } : null), [{ id: 'a', name: 'A' }]);
      const connector = new BackendConnector(fake.client);
      await connector.uploadData(db);
      return { ...fake, connector };
    }

    test('keeps the rows as the user made them, tells what and why, and waits first in the queue', async () => {
      const { connector, calls } = await refusedUpload({ on: true });
      expect(calls.map((c) => c.kind)).toEqual(['update', 'upsert']);
      expect(logs.some((l) => l.startsWith('Retrying'))).toBe(false);
      expect(logs.at(-1)).toBe(`Upload refused by the backend (400): ${message}. It waits to be sent again or discarded.`);
      expect(await names()).toEqual([
        { id: 'a', name: 'A2' },
        { id: 'b', name: null },
        { id: 'c', name: 'C' },
      ]);
      expect(await db.getUploadNotices()).toMatchObject([
        {
          kind: 'refused',
          message,
          changes: [
            { table: 'organizations', op: 'PATCH', count: 1 },
            { table: 'organizations', op: 'PUT', count: 1 },
          ],
        },
      ]);
      await connector.uploadData(db);
      expect(calls).toHaveLength(2);
      expect(logs.at(-1)).toBe('The oldest transaction was refused by the backend and waits to be sent again or discarded.');
      expect((await db.getNextCrudTransaction())?.refused).toBe(message);
    });

    test('sent again, it goes through once the backend accepts it, and the next follows', async () => {
      const refuse = { on: true };
      const { connector, calls } = await refusedUpload(refuse);
      refuse.on = false;
      const [notice] = await db.getUploadNotices();
      await db.resendRefusedUpload(notice.id);
      await connector.uploadData(db);
      expect(calls.slice(2).map((c) => [c.kind, c.ids])).toEqual([
        ['update', ['a']],
        ['upsert', ['b']],
      ]);
      expect(await db.getUploadNotices()).toEqual([]);
      await connector.uploadData(db);
      expect(calls.at(-1)).toMatchObject({ kind: 'upsert', ids: ['c'] });
      expect(await db.getNextCrudTransaction()).toBeNull();
      expect(await names()).toEqual([
        { id: 'a', name: 'A2' },
        { id: 'b', name: null },
        { id: 'c', name: 'C' },
      ]);
    });

    test('discarded, its rows take the server state and the next transaction goes on', async () => {
      const { connector, calls } = await refusedUpload({ on: true });
      const [notice] = await db.getUploadNotices();
      await connector.discardRefusedUpload(db, notice.id);
      // The update of a reached the server before the insert of b was refused.
      expect(await names()).toEqual([
        { id: 'a', name: 'A2' },
        { id: 'c', name: 'C' },
      ]);
      expect(await db.getUploadNotices()).toEqual([]);
      await connector.uploadData(db);
      expect(calls.at(-1)).toMatchObject({ kind: 'upsert', ids: ['c'] });
      expect(await db.getNextCrudTransaction()).toBeNull();
    });

    test('a discard whose server rows cannot be read changes nothing', async () => {
      const { connector } = await refusedUpload({ on: true });
      const [notice] = await db.getUploadNotices();
      vi.spyOn(connector.client, 'from').mockImplementation(
        () => ({ select: () => ({ in: async () => ({ data: null, error: { message: 'Failed to fetch' } }) }) }) as never,
      );
      await expect(connector.discardRefusedUpload(db, notice.id)).rejects.toThrow('Failed to fetch');
      expect((await names()).map((r) => r.id)).toEqual(['a', 'b', 'c']);
      expect(await db.getUploadNotices()).toHaveLength(1);
    });
  });

  describe('changes the backend does not carry out', () => {
    const taken = "Upload changed nothing on the server for 1 of 1 changes; the server's rows were taken back.";
    test.each([
      [
        'a delete row-level security filters',
        "DELETE FROM organizations WHERE id = 'a'",
        true,
        [
          { id: 'a', name: 'A' },
          { id: 'gone', name: 'G' },
        ],
        'DELETE',
      ],
      [
        'an update row-level security filters',
        "UPDATE organizations SET name = 'A2' WHERE id = 'a'",
        true,
        [
          { id: 'a', name: 'A' },
          { id: 'gone', name: 'G' },
        ],
        'PATCH',
      ],
      ['an update of a row deleted elsewhere', "UPDATE organizations SET name = 'A2' WHERE id = 'gone'", false, [{ id: 'a', name: 'A' }], 'PATCH'],
    ])('%s: the row takes the server state back, and it is said', async (_label, sql, filtered, local, op) => {
      await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A'), ('gone', 'G')");
      await (await db.getNextCrudTransaction())!.complete();
      await db.execute(sql);
      const { client } = fakeTables(undefined, [{ id: 'a', name: 'A' }], () => filtered);
      await new BackendConnector(client).uploadData(db);
      expect(logs).not.toContain('Data upload successful.');
      expect(logs.at(-1)).toBe(taken);
      expect(await db.getAll('SELECT id, name FROM organizations ORDER BY id')).toEqual(local);
      expect(await db.getUploadNotices()).toMatchObject([{ kind: 'taken_back', message: TAKEN_BACK_MESSAGE, changes: [{ table: 'organizations', op, count: 1 }] }]);
      expect(await db.getNextCrudTransaction()).toBeNull();
      await db.dismissUploadNotice((await db.getUploadNotices())[0].id);
      expect(await db.getUploadNotices()).toEqual([]);
    });

    test('a delete of a row already gone from the server is done', async () => {
      await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
      await (await db.getNextCrudTransaction())!.complete();
      await db.execute("DELETE FROM organizations WHERE id = 'a'");
      const { client } = fakeTables();
      await new BackendConnector(client).uploadData(db);
      expect(logs.at(-1)).toBe('Data upload successful.');
      expect(await db.getUploadNotices()).toEqual([]);
    });

    test("changing a row's id does not delete the row for one who may not delete", async () => {
      await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
      await (await db.getNextCrudTransaction())!.complete();
      await db.execute("UPDATE organizations SET id = 'a2' WHERE id = 'a'");
      const stored = [{ id: 'a', name: 'A' }];
      const { client, calls } = fakeTables(undefined, stored, (id) => id === 'a');
      await new BackendConnector(client).uploadData(db);
      expect(calls.map((c) => [c.kind, c.ids])).toEqual([
        ['delete', ['a']],
        ['upsert', ['a2']],
      ]);
      expect(stored.map((r) => r.id)).toEqual(['a', 'a2']);
      expect(await db.getAll('SELECT id FROM organizations ORDER BY id')).toEqual([{ id: 'a' }, { id: 'a2' }]);
      expect(logs.at(-1)).toBe("Upload changed nothing on the server for 1 of 2 changes; the server's rows were taken back.");
    });
  });

  test.each([
    ['no answer', 0],
    ['a server error', 503],
    ['an expired token', 401],
    ['a rate limit', 429],
  ])('%s is retried and the transaction stays queued', async (_label, status) => {
    vi.useFakeTimers();
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    const { client, calls } = fakeTables(() => ({ message: 'try later', status }));
    const upload = new BackendConnector(client).uploadData(db, 1, 3);
    await vi.runAllTimersAsync();
    await upload;
    expect(calls).toHaveLength(3);
    expect(await db.getUploadNotices()).toEqual([]);
    expect((await (await db.getNextCrudTransaction())!.entries()).map((c) => c.id)).toEqual(['a']);
  });

  test('with nothing queued it says so and sends nothing', async () => {
    const { client, calls } = fakeTables();
    await new BackendConnector(client).uploadData(db);
    expect(calls).toEqual([]);
    expect(logs).toEqual(['No transactions to upload.']);
  });
});

describe('credentials and the server choice', () => {
  function fakeAuth(session: object | null, servers: unknown = [{ server_url: 'http://127.0.0.1:1' }]) {
    const rpc = vi.fn(async () => ({ data: servers, error: null }));
    const client = { auth: { getSession: async () => ({ data: { session }, error: null }) }, rpc };
    return { client: client as unknown as SupabaseClient, rpc };
  }

  test('pings 40.2, 12.7 and 12.7 ms choose the second server', async () => {
    const servers = ['http://a', 'http://b', 'http://c'].map((server_url) => ({ server_url }));
    const connector = new BackendConnector(fakeAuth(null, servers).client);
    const pings: Record<string, number> = { 'http://a': 40.2, 'http://b': 12.7, 'http://c': 12.7 };
    vi.spyOn(connector, 'measureServerPing').mockImplementation(async (url) => pings[url]);
    expect(await connector.pickSyncServer('user-1')).toBe('http://b');
    expect(logs).toContain('Assigned user user-1 to server http://b (ping: 12.70ms)');
  });

  test("the hosted provider's server scores 300 ms without a request and loses to one at 250 ms", async () => {
    const servers = [{ server_url: 'https://eu1.hostedsync.example' }, { server_url: 'http://127.0.0.1:9' }];
    const fetchSpy = vi.fn(async () => new Response(null));
    const connector = new BackendConnector(fakeAuth(null, servers).client, { providerDomainWord: 'hostedsync', fetch: fetchSpy });
    expect(await connector.measureServerPing(servers[0].server_url)).toBe(300);
    expect(fetchSpy).not.toHaveBeenCalled();
    const real = connector.measureServerPing.bind(connector);
    vi.spyOn(connector, 'measureServerPing').mockImplementation(async (url) => (url.includes('127.0.0.1') ? 250 : real(url)));
    expect(await connector.pickSyncServer('u')).toBe('http://127.0.0.1:9');
  });

  test('a ping is the time to any answer of HEAD /probes/liveness, and infinity without one', async () => {
    const fetchSpy = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      if (String(url).includes('down')) throw new TypeError('fetch failed');
      expect(init?.method).toBe('HEAD');
      return new Response(null, { status: 500 });
    });
    const connector = new BackendConnector(fakeAuth(null).client, { fetch: fetchSpy as typeof fetch });
    expect(await connector.measureServerPing('http://up')).toBeLessThan(1000);
    expect(fetchSpy).toHaveBeenCalledWith('http://up/probes/liveness', expect.objectContaining({ method: 'HEAD' }));
    expect(await connector.measureServerPing('http://down')).toBe(Infinity);
  });

  test('a ping over a dead link, which no answer comes to, counts as down after 5 s', async () => {
    vi.useFakeTimers();
    const dead = (_url: unknown, init?: RequestInit) =>
      new Promise<Response>((_, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal!.reason)));
    const connector = new BackendConnector(fakeAuth(null).client, { fetch: dead as typeof fetch });
    const ping = connector.measureServerPing('http://dead');
    await vi.advanceTimersByTimeAsync(5000);
    expect(await ping).toBe(Infinity);
    vi.useRealTimers();
  });

  test('signed out gives null and makes no server choice', async () => {
    const { client, rpc } = fakeAuth(null);
    expect(await new BackendConnector(client).fetchCredentials()).toBeNull();
    expect(rpc).not.toHaveBeenCalled();
  });

  test('signed in gives the chosen endpoint, the token and the expiry in milliseconds, and logs no token', async () => {
    const session = { access_token: 'secret-token-value', expires_at: 1_900_000_000, user: { id: 'u1' } };
    const { client } = fakeAuth(session);
    const connector = new BackendConnector(client, { fetch: (async () => new Response(null)) as typeof fetch });
    expect(await connector.fetchCredentials()).toEqual({
      endpoint: 'http://127.0.0.1:1',
      token: 'secret-token-value',
      expiresAt: new Date(1_900_000_000_000),
      user: { id: 'u1' },
    });
    expect(logs.join('\n')).not.toContain('secret-token-value');
  });

  test('an empty server list fails the credential fetch with the console line', async () => {
    const { client } = fakeAuth({ access_token: 't', user: { id: 'u' } }, []);
    await expect(new BackendConnector(client).fetchCredentials()).rejects.toThrow('no sync servers');
    expect(logs.some((l) => l.startsWith('Failed to fetch credentials:'))).toBe(true);
  });
});

describe('renewing a refused token', () => {
  /** A backend client whose session holds `token`; `refresh` answers a refresh. */
  function fakeSessions(token: string | null, refresh: () => { token?: string; error?: { name: string; message: string } }) {
    let session: { access_token: string } | null = token ? { access_token: token } : null;
    const auth = {
      getSession: async () => ({ data: { session }, error: null }),
      refreshSession: vi.fn(async () => {
        const answer = refresh();
        if (answer.error) {
          if (answer.error.name !== 'AuthRetryableFetchError') session = null;
          return { data: { session: null }, error: answer.error };
        }
        session = { access_token: answer.token! };
        return { data: { session }, error: null };
      }),
      signOut: vi.fn(async () => ({ error: null })),
    };
    return { connector: new BackendConnector({ auth } as unknown as SupabaseClient), auth };
  }
  beforeEach(() => useSessionProblem.setState({ problem: null }));

  test('refreshes once, however many requests were refused with the token, and not again for the renewed one', async () => {
    let n = 0;
    const { connector, auth } = fakeSessions('t0', () => ({ token: `t${++n}` }));
    expect(await Promise.all([connector.renewSession('t0'), connector.renewSession('t0')])).toEqual(['t1', 't1']);
    // a token the session has moved on from is answered with the session's own
    expect(await connector.renewSession('t0')).toBe('t1');
    expect(await connector.renewSession('t1', 'The session has ended; sign in again')).toBeNull();
    expect(auth.refreshSession).toHaveBeenCalledTimes(1);
    expect(useSessionProblem.getState().problem).toBe('The session has ended; sign in again');
  });

  test('a refresh the backend refuses signs out and says why; one that found no backend says nothing', async () => {
    const refused = fakeSessions('t0', () => ({ error: { name: 'AuthApiError', message: 'Invalid Refresh Token: Refresh Token Not Found' } }));
    expect(await refused.connector.renewSession('t0')).toBeNull();
    expect(useSessionProblem.getState().problem).toBe('Signed out: Invalid Refresh Token: Refresh Token Not Found');
    expect(refused.auth.signOut).toHaveBeenCalledWith({ scope: 'local' });

    useSessionProblem.setState({ problem: null });
    const unreachable = fakeSessions('t0', () => ({ error: { name: 'AuthRetryableFetchError', message: 'Failed to fetch' } }));
    expect(await unreachable.connector.renewSession('t0')).toBeNull();
    expect(useSessionProblem.getState().problem).toBeNull();
    expect(unreachable.auth.signOut).not.toHaveBeenCalled();
  });
});
