import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import type { CrudEntry } from '../../db/crud';
import { memoryDatabase } from '../../test/memoryDatabase';
import type { LocalDatabase } from '../../db/localDatabase';
import { BackendConnector } from './index';
import { chunkArray, groupCrudOperations } from './grouping';
import { withLinearColumnScan } from './uploadData';

type Call = { table: string; kind: 'upsert' | 'update' | 'delete'; count: number; ids: string[]; values?: unknown };

/** A stand-in for the backend client's table interface that records every request. */
function fakeTables(fail: (call: Call) => string | null | { message: string; status: number } = () => null, stored: Record<string, unknown>[] = []) {
  const calls: Call[] = [];
  const answer = (call: Call) => {
    calls.push(call);
    const failure = fail(call);
    if (!failure) return Promise.resolve({ error: null, status: 200 });
    const { message, status } = typeof failure === 'string' ? { message: failure, status: 0 } : failure;
    return Promise.resolve({ error: { message }, status });
  };
  const client = {
    from: (table: string) => ({
      select: () => ({
        in: (_column: string, ids: string[]) =>
          Promise.resolve({ data: stored.filter((r) => ids.includes(String(r.id))), error: null, status: 200 }),
      }),
      upsert: (records: Record<string, unknown>[]) =>
        answer({ table, kind: 'upsert', count: records.length, ids: records.map((r) => String(r.id)), values: records }),
      update: (values: Record<string, unknown>) => ({
        eq: (_column: string, id: string) => answer({ table, kind: 'update', count: 1, ids: [id], values }),
      }),
      delete: () => ({ in: (_column: string, ids: string[]) => answer({ table, kind: 'delete', count: ids.length, ids }) }),
    }),
  };
  return { client: client as unknown as SupabaseClient, calls };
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

describe('grouping and batches', () => {
  test('groups by table and operation in the order of their first entries', () => {
    const groups = groupCrudOperations([
      entry('A', 'PUT', 'a1'),
      entry('B', 'PATCH', 'b1'),
      entry('A', 'PUT', 'a2'),
      entry('A', 'DELETE', 'a1'),
    ]);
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
  test("the batch the backend client gets yields the same column list from its reduce", () => {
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
    const { client, calls } = fakeTables();
    await new BackendConnector(client).uploadData(db);
    expect(calls.map((c) => [c.table, c.kind, c.count])).toEqual([
      ['taxdb_pr2', 'upsert', 10_000],
      ['taxdb_pr2', 'upsert', 10_000],
      ['taxdb_pr2', 'upsert', 5_000],
    ]);
    expect((calls[0].values as Record<string, unknown>[])[0]).toEqual({ id: '0', parent_id: 1, rank: 'species', tax_name: 'x' });
    expect(await db.getNextCrudTransaction()).toBeNull();
    expect(logs).toContain('Uploading data (attempt 1/10) with batching...');
    expect(logs).toContain('Data upload successful.');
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
    const { client, calls } = fakeTables();
    await new BackendConnector(client).uploadData(db);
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
    expect((await db.getNextCrudTransaction())?.crud.map((c) => c.id)).toEqual(['a']);
  });

  test('a failure on the last batch sends the whole transaction again, and an unknown operation fails', async () => {
    vi.useFakeTimers();
    await db.executeBatch(
      "INSERT INTO taxdb_pr2 (id, parent_id, rank, tax_name) VALUES (?, 1, 'species', 'x')",
      Array.from({ length: 5 }, (_, i) => [String(i)]),
    );
    let failures = 1;
    const { client, calls } = fakeTables((call) => (call.ids.includes('4') && failures-- > 0 ? 'timeout' : null));
    const upload = new BackendConnector(client).uploadData(db, 1, 10, 2);
    await vi.runAllTimersAsync();
    await upload;
    expect(calls.map((c) => c.ids)).toEqual([['0', '1'], ['2', '3'], ['4'], ['0', '1'], ['2', '3'], ['4']]);
    expect(await db.getNextCrudTransaction()).toBeNull();

    const odd = { getNextCrudTransaction: async () => ({ crud: [entry('A', 'MERGE' as CrudEntry['op'], 'x')], complete: vi.fn(), refuse: vi.fn() }) };
    await new BackendConnector(client).uploadData(odd, 1, 1);
    expect(logs.some((l) => l.includes('Unsupported operation type: MERGE'))).toBe(true);
  });

  test('a 4xx that no retry can change moves the transaction to the refused uploads at once, with the server rows', async () => {
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    (await db.getNextCrudTransaction())!.complete();
    await db.writeTransaction(async (tx) => {
      await tx.execute("UPDATE organizations SET name = 'A2' WHERE id = 'a'");
      await tx.execute("INSERT INTO organizations (id, name) VALUES ('b', NULL)");
    });
    await db.execute("INSERT INTO organizations (id, name) VALUES ('c', 'C')");
    const message = 'null value in column "name" of relation "organizations" violates not-null constraint';
    const { client, calls } = fakeTables((call) => (call.ids.includes('b') ? { message, status: 400 } : null), [{ id: 'a', name: 'A' }]);
    await new BackendConnector(client).uploadData(db);
    expect(calls.map((c) => c.kind)).toEqual(['update', 'upsert']);
    expect(logs.some((l) => l.startsWith('Retrying'))).toBe(false);
    expect(logs.at(-1)).toBe(`Upload refused by the backend (400) and kept among the refused uploads: ${message}`);
    expect((await db.getRefusedUploads()).map((r) => [r.row_id, r.op, r.message])).toEqual([
      ['a', 'PATCH', message],
      ['b', 'PUT', message],
    ]);
    expect(await db.getAll('SELECT id, name FROM organizations ORDER BY id')).toEqual([
      { id: 'a', name: 'A' },
      { id: 'c', name: 'C' },
    ]);
    await new BackendConnector(client).uploadData(db);
    expect(calls.at(-1)).toMatchObject({ kind: 'upsert', ids: ['c'] });
    expect(await db.getNextCrudTransaction()).toBeNull();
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
    expect(await db.getRefusedUploads()).toEqual([]);
    expect((await db.getNextCrudTransaction())?.crud.map((c) => c.id)).toEqual(['a']);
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
    expect(fetchSpy).toHaveBeenCalledWith('http://up/probes/liveness', { method: 'HEAD' });
    expect(await connector.measureServerPing('http://down')).toBe(Infinity);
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
