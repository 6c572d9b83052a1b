import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { openMemoryEngine } from '../db/engine/memoryConnection';
import { AppSchema } from '../db/schema';
import { watchQuery } from '../db/liveQuery';
import type { StreamMessage } from './streamMessages';
import { LocalReplica, type SyncConnector, type SyncCredentials, type SyncTimings } from './localReplica';

/** A sync server stand-in: every stream request gets a stream the test writes to. */
class FakeStreams {
  requests: { url: string; position: string | null; token: string; resume?: string }[] = [];
  private controllers: ReadableStreamDefaultController<Uint8Array>[] = [];
  refuseWith: number | null = null;

  fetch = (async (url: string | URL | Request, init?: RequestInit) => {
    const body = JSON.parse(String(init?.body)) as { position: string | null; resume?: string };
    const token = String((init?.headers as Record<string, string>).Authorization).replace('Bearer ', '');
    this.requests.push({ url: String(url), position: body.position, token, ...(body.resume !== undefined ? { resume: body.resume } : {}) });
    if (this.refuseWith) return new Response('refused', { status: this.refuseWith });
    const stream = new ReadableStream<Uint8Array>({ start: (c) => void this.controllers.push(c) });
    init?.signal?.addEventListener('abort', () => {
      try {
        this.current.error(new DOMException('aborted', 'AbortError'));
      } catch {
        /* already closed */
      }
    });
    return new Response(stream, { status: 200 });
  }) as typeof fetch;

  get current() {
    return this.controllers[this.controllers.length - 1];
  }

  send(message: StreamMessage) {
    this.current.enqueue(new TextEncoder().encode(JSON.stringify(message) + '\n'));
  }

  cut() {
    this.current.error(new Error('connection reset'));
  }
}

function connector(credentials: () => SyncCredentials | null, upload: SyncConnector['uploadData'] = async () => {}) {
  const fetchCredentials = vi.fn(async () => credentials());
  const uploadData = vi.fn(upload);
  return { fetchCredentials, uploadData };
}

const signedIn = (expiresInMs?: number): SyncCredentials => ({
  endpoint: 'http://127.0.0.1:7001',
  token: 'tok',
  ...(expiresInMs !== undefined ? { expiresAt: new Date(Date.now() + expiresInMs) } : {}),
});

/** An unsigned access token with the given claims. */
const token = (claims: object) => ['{"alg":"HS256"}', JSON.stringify(claims)].map((part) => Buffer.from(part).toString('base64url')).join('.') + '.sig';

let streams: FakeStreams;
let db: LocalReplica;
let n = 0;
function makeDb(timings?: Partial<SyncTimings>) {
  return new LocalReplica({
    schema: AppSchema,
    openConnection: () => openMemoryEngine(`sync-${++n}.db`),
    fetch: streams.fetch,
    timings,
  });
}

beforeEach(() => {
  streams = new FakeStreams();
  vi.spyOn(console, 'warn').mockImplementation((...a) => process.env.DEBUG_SYNC && process.stderr.write(a.join(' ') + '\n'));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  db = makeDb();
});
afterEach(async () => {
  await db.disconnect();
  await db.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const rows = (sql: string) => db.getAll(sql);

/** Waits for a condition without touching timers (vi.waitFor advances fake timers). */
async function until(check: () => unknown | Promise<unknown>): Promise<void> {
  let failure: unknown;
  for (let i = 0; i < 5000; i++) {
    try {
      await check();
      return;
    } catch (error) {
      failure = error;
      await new Promise((resolve) => setImmediate(resolve));
    }
  }
  throw failure;
}

describe('connecting', () => {
  test('a full first synchronisation, then changes; has synced and the last sync time', async () => {
    const statuses: boolean[] = [];
    db.registerListener((s) => statuses.push(s.connected));
    await db.connect(connector(() => signedIn()));
    expect(db.connected).toBe(true);
    expect(streams.requests[0]).toEqual({ url: 'http://127.0.0.1:7001/sync/stream', position: null, token: 'tok' });
    expect(db.currentStatus.hasSynced).toBe(false);

    const seen: unknown[][] = [];
    const stop = watchQuery(db, 'SELECT id, name FROM organizations ORDER BY id', [], { onResult: (r) => seen.push(r) });
    streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'PUT', id: 'o1', data: { name: 'One' } }] });
    streams.send({ type: 'checkpoint', position: '10' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
    expect(db.currentStatus.lastSyncedAt).toBeInstanceOf(Date);
    streams.send({ type: 'changes', position: '11', changes: [{ table: 'organizations', op: 'DELETE', id: 'o1' }] });
    streams.send({
      type: 'changes',
      position: '12',
      changes: [{ table: 'organizations', op: 'PUT', id: 'o2', data: { name: 'Two' } }],
    });
    streams.send({ type: 'checkpoint', position: '12' });
    await until(() => expect(seen.at(-1)).toEqual([{ id: 'o2', name: 'Two' }]));
    expect(await db.getState('position')).toBe('12');
    expect(await db.hasPendingUploads()).toBe(false);
    expect(statuses).toContain(true);
    stop();
  });

  test('a cut stream is retried after 5,000 ms from the last position, and nothing is lost', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'PUT', id: 'o1', data: { name: 'One' } }] });
    streams.send({ type: 'checkpoint', position: '5' });
    await until(async () => expect(await db.getState('position')).toBe('5'));
    streams.cut();
    await until(() => expect(db.connected).toBe(false));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(streams.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(streams.requests).toHaveLength(2));
    expect(streams.requests[1].position).toBe('5');
    streams.send({ type: 'changes', position: '6', changes: [{ table: 'organizations', op: 'PUT', id: 'o2', data: { name: 'Two' } }] });
    await until(async () => expect(await rows('SELECT id FROM organizations ORDER BY id')).toEqual([{ id: 'o1' }, { id: 'o2' }]));
  });

  test('a first synchronisation cut half-way starts over and replaces what it had', async () => {
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'PUT', id: 'stale', data: { name: 'S' } }] });
    await until(async () => expect(await rows('SELECT id FROM organizations')).toHaveLength(1));
    await db.connect(connector(() => signedIn()));
    expect(streams.requests[1].position).toBeNull();
    streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'PUT', id: 'fresh', data: { name: 'F' } }] });
    streams.send({ type: 'checkpoint', position: '3' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
    expect(await rows('SELECT id FROM organizations')).toEqual([{ id: 'fresh' }]);
  });

  test('a first synchronisation over a link that drops goes on after its last applied batch, and has-synced tells the truth', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const org = (id: string) => ({ table: 'organizations', op: 'PUT' as const, id, data: { name: id } });
    const ids = () => rows('SELECT id FROM organizations ORDER BY id');
    const reconnect = async () => {
      streams.cut();
      await until(() => expect(db.connected).toBe(false));
      await vi.advanceTimersByTimeAsync(5_000);
      await until(() => expect(db.connected).toBe(true));
    };
    // An existing replica whose position the server no longer holds gets a new first synchronisation.
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'rows', changes: [org('old')] });
    streams.send({ type: 'checkpoint', position: '4' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
    await reconnect();
    expect(streams.requests[1]).toMatchObject({ position: '4' });
    streams.send({ type: 'rows', changes: [org('a')], cursor: 'c1' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(false));
    expect(await db.getState('has_synced')).toBe('0');
    streams.send({ type: 'rows', changes: [org('b')], cursor: 'c2' });
    await until(async () => expect(await ids()).toEqual([{ id: 'a' }, { id: 'b' }]));

    await reconnect();
    expect(streams.requests[2]).toMatchObject({ position: null, resume: 'c2' });
    expect(db.currentStatus.hasSynced).toBe(false);
    streams.send({ type: 'rows', changes: [org('c')], cursor: 'c3', resumed: true });
    streams.send({ type: 'changes', position: '9', changes: [org('d')] });
    await until(async () => expect(await ids()).toHaveLength(4));

    // Cut between the last rows and the checkpoint: the changes come again after the last rows.
    await reconnect();
    expect(streams.requests[3]).toMatchObject({ position: null, resume: 'c3' });
    streams.send({ type: 'rows', changes: [], cursor: 'c3', resumed: true });
    streams.send({ type: 'changes', position: '9', changes: [org('d')] });
    streams.send({ type: 'checkpoint', position: '9' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
    expect(await ids()).toEqual([{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }]);
    expect(await db.getState('snapshot')).toBeNull();
    await reconnect();
    expect(streams.requests[4]).toEqual(expect.objectContaining({ position: '9' }));
    expect(streams.requests[4].resume).toBeUndefined();
  });

  test('messages that arrive together are applied in one transaction, in order, with the last cursor', async () => {
    const org = (id: string) => ({ table: 'organizations', op: 'PUT' as const, id, data: { name: id } });
    const applied = vi.spyOn(db, 'applyRemoteChanges');
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'rows', changes: [org('a'), org('b')], cursor: 'c1' });
    streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'DELETE', id: 'a' }, org('c')], cursor: 'c2' });
    streams.send({ type: 'rows', changes: [org('a')], cursor: 'c3' });
    await until(async () => expect(await rows('SELECT id FROM organizations ORDER BY id')).toEqual([{ id: 'a' }, { id: 'b' }, { id: 'c' }]));
    // the first is read before the others have come; those that came meanwhile go together
    expect(applied).toHaveBeenCalledTimes(2);
    expect(applied.mock.calls[1][0]).toHaveLength(3);
    expect(JSON.parse((await db.getState('snapshot'))!)).toMatchObject({ cursor: 'c3' });
    expect(await db.getState('has_synced')).toBe('0');
    streams.send({ type: 'checkpoint', position: '7' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
    expect(applied).toHaveBeenCalledTimes(3);
  });

  test('a server that starts the first synchronisation over, or a cursor of another user, replaces the rows', async () => {
    const org = (id: string) => ({ table: 'organizations', op: 'PUT' as const, id, data: { name: id } });
    const user = connector(() => ({ ...signedIn(), token: token({ sub: 'u1' }) }));
    await db.connect(user);
    streams.send({ type: 'rows', changes: [org('a')], cursor: 'c1' });
    await until(async () => expect(await rows('SELECT id FROM organizations')).toHaveLength(1));
    await db.connect(user);
    expect(streams.requests[1]).toMatchObject({ position: null, resume: 'c1' });
    streams.send({ type: 'rows', changes: [org('b')], cursor: 'n1' });
    await until(async () => expect(await rows('SELECT id FROM organizations')).toEqual([{ id: 'b' }]));
    await db.connect(connector(() => ({ ...signedIn(), token: token({ sub: 'u2' }) })));
    expect(streams.requests[2]).toEqual(expect.objectContaining({ position: null }));
    expect(streams.requests[2].resume).toBeUndefined();
  });

  test('a client the server sends a first synchronisation despite its position drops what it had', async () => {
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'PUT', id: 'gone', data: { name: 'G' } }] });
    streams.send({ type: 'checkpoint', position: '4' });
    await until(async () => expect(await db.getState('position')).toBe('4'));
    await db.connect(connector(() => signedIn()));
    expect(streams.requests[1].position).toBe('4');
    streams.send({ type: 'rows', changes: [] });
    streams.send({ type: 'changes', position: '90', changes: [{ table: 'organizations', op: 'PUT', id: 'kept', data: { name: 'K' } }] });
    streams.send({ type: 'checkpoint', position: '90' });
    await until(async () => expect(await db.getState('position')).toBe('90'));
    expect(await rows('SELECT id FROM organizations')).toEqual([{ id: 'kept' }]);
  });

  test('signed out: connecting settles unconnected and credentials are asked again every 5,000 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const c = connector(() => null);
    await db.connect(c);
    expect(db.connected).toBe(false);
    expect(c.fetchCredentials).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => expect(c.fetchCredentials).toHaveBeenCalledTimes(2));
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => expect(c.fetchCredentials).toHaveBeenCalledTimes(3));
    expect(streams.requests).toHaveLength(0);
  });

  test.each([
    ['no expiry', undefined, 2],
    ['expiring within 30 seconds', 29_000, 2],
    ['valid for longer', 120_000, 1],
  ])('credentials %s are asked for again at the next attempt', async (_label, expiresIn, asked) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const c = connector(() => signedIn(expiresIn));
    await db.connect(c);
    streams.cut();
    await until(() => expect(db.connected).toBe(false));
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => expect(streams.requests).toHaveLength(2));
    expect(c.fetchCredentials).toHaveBeenCalledTimes(asked);
  });

  test('a refused token is dropped, and an address ending in "/" is refused', async () => {
    streams.refuseWith = 401;
    const c = connector(() => signedIn(3_600_000));
    await db.connect(c);
    expect(db.connected).toBe(false);
    await db.disconnect();
    await db.connect(connector(() => ({ endpoint: 'http://127.0.0.1:7001/', token: 't' })));
    expect(db.connected).toBe(false);
    expect(streams.requests).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith('Sync stream:', expect.stringContaining('must not end with "/"'));
  });

  test('a token the stream refuses is renewed once and the stream tried again at once with the new one', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    streams.refuseWith = 401;
    let current = 'expired';
    const c = {
      ...connector(() => ({ ...signedIn(3_600_000), token: current })),
      renewCredentials: vi.fn(async (refused: SyncCredentials, refusal: string) => {
        expect([refused.token, refusal]).toEqual(['expired', 'refused']);
        streams.refuseWith = null;
        current = 'renewed';
        return true;
      }),
    };
    await db.connect(c);
    await until(() => expect(db.connected).toBe(true));
    expect(streams.requests.map((r) => r.token)).toEqual(['expired', 'renewed']);
    expect(c.renewCredentials).toHaveBeenCalledTimes(1);
  });

  test('disconnect with erasure removes local rows, queued changes and the synchronisation state', async () => {
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'PUT', id: 'o1', data: { name: 'One' } }] });
    streams.send({ type: 'checkpoint', position: '1' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
    await db.disconnectAndClear();
    expect(db.connected).toBe(false);
    expect(db.currentStatus).toMatchObject({ hasSynced: false, lastSyncedAt: undefined });
    expect(await rows('SELECT * FROM organizations')).toEqual([]);
    expect(await db.getState('position')).toBeNull();
  });
});

describe('uploads', () => {
  test('a local write is uploaded while connected; starts are at least 1,000 ms apart', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const starts: number[] = [];
    const c = connector(
      () => signedIn(),
      async (database) => {
        starts.push(Date.now());
        await (await database.getNextCrudTransaction())?.complete();
      },
    );
    await db.connect(c);
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    await until(() => expect(c.uploadData).toHaveBeenCalledTimes(1));
    await db.execute("INSERT INTO organizations (id, name) VALUES ('b', 'B')");
    await vi.advanceTimersByTimeAsync(999);
    expect(c.uploadData).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(c.uploadData).toHaveBeenCalledTimes(2));
    expect(starts[1] - starts[0]).toBeGreaterThanOrEqual(1000);
    expect(await db.hasPendingUploads()).toBe(false);
  });

  test('a transaction still waiting after an upload is offered again after 5,000 ms, one upload at a time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    let running = 0;
    let overlap = false;
    const c = connector(
      () => signedIn(),
      async () => {
        overlap ||= running > 0;
        running++;
        await Promise.resolve();
        running--;
      },
    );
    await db.connect(c);
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    await until(() => expect(c.uploadData).toHaveBeenCalledTimes(1));
    await db.execute("INSERT INTO organizations (id, name) VALUES ('b', 'B')");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(c.uploadData).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(c.uploadData).toHaveBeenCalledTimes(2));
    expect(overlap).toBe(false);
  });

  test('a connection made again while an upload was under way uploads the queue once that upload ends', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    let release!: () => void;
    const c = connector(
      () => signedIn(),
      async (database) => {
        // The first upload hangs on a dead link until it gives up, having sent nothing.
        if (c.uploadData.mock.calls.length === 1) return new Promise<void>((resolve) => (release = resolve));
        await (await database.getNextCrudTransaction())?.complete();
      },
    );
    await db.connect(c);
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    await until(() => expect(c.uploadData).toHaveBeenCalledTimes(1));
    await db.disconnect();
    await db.connect(c);
    release();
    await vi.advanceTimersByTimeAsync(1000);
    await until(async () => expect(await db.hasPendingUploads()).toBe(false));
    expect(c.uploadData).toHaveBeenCalledTimes(2);
  });

  test('nothing is uploaded while disconnected; the queue waits for the next connection', async () => {
    const c = connector(() => signedIn());
    await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
    await new Promise((r) => setTimeout(r, 50));
    expect(c.uploadData).not.toHaveBeenCalled();
    await db.connect(c);
    await until(() => expect(c.uploadData).toHaveBeenCalledTimes(1));
  });
});

test('has synced and the last sync time survive a restart of the page', async () => {
  const engine = await openMemoryEngine('persisted.db');
  const shared = {
    execute: engine.execute.bind(engine),
    setSessionSql: engine.setSessionSql.bind(engine),
    executeBatch: engine.executeBatch.bind(engine),
    close: async () => {},
  };
  const make = () => new LocalReplica({ schema: AppSchema, openConnection: async () => shared, fetch: streams.fetch });
  const first = make();
  await first.connect(connector(() => signedIn()));
  streams.send({ type: 'checkpoint', position: '1' });
  await until(() => expect(first.currentStatus.hasSynced).toBe(true));
  await first.disconnect();
  const second = make();
  await until(() => expect(second.currentStatus.hasSynced).toBe(true));
  expect(second.currentStatus.lastSyncedAt?.getTime()).toBe(first.currentStatus.lastSyncedAt?.getTime());
  await engine.close();
});

describe('agreeing with the server', () => {
  const put = (id: string, name: string) => ({ table: 'organizations', op: 'PUT' as const, id, data: { name } });
  const names = () => rows('SELECT id, name FROM organizations ORDER BY id');

  async function synced(...changes: ReturnType<typeof put>[]) {
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'rows', changes });
    streams.send({ type: 'checkpoint', position: '1' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
  }

  test('server changes to a row with a local change waiting are kept aside until that change is answered', async () => {
    await synced(put('a', 'A'), put('b', 'B'), put('c', 'C'));
    await db.writeTransaction(async (tx) => {
      await tx.execute("UPDATE organizations SET name = 'A local' WHERE id = 'a'");
      await tx.execute("UPDATE organizations SET name = 'B local' WHERE id = 'b'");
    });
    await db.execute("UPDATE organizations SET name = 'B local 2' WHERE id = 'b'");
    // Meanwhile elsewhere: a is renamed, b deleted, c renamed.
    streams.send({
      type: 'changes',
      position: '2',
      changes: [put('a', 'A server'), { table: 'organizations', op: 'DELETE', id: 'b' }, put('c', 'C server')],
    });
    await until(async () => expect(await db.getState('position')).toBe('2'));
    expect(await names()).toEqual([
      { id: 'a', name: 'A local' },
      { id: 'b', name: 'B local 2' },
      { id: 'c', name: 'C server' },
    ]);
    await (await db.getNextCrudTransaction())!.complete();
    // b has a later local change still waiting; a takes the server's state.
    expect(await names()).toEqual([
      { id: 'a', name: 'A server' },
      { id: 'b', name: 'B local 2' },
      { id: 'c', name: 'C server' },
    ]);
    await (await db.getNextCrudTransaction())!.complete();
    expect(await names()).toEqual([
      { id: 'a', name: 'A server' },
      { id: 'c', name: 'C server' },
    ]);
    expect(await rows('SELECT * FROM ps_deferred')).toEqual([]);
    expect(await db.hasPendingUploads()).toBe(false);
  });

  test('the echo of a local change that arrives before its upload is answered wins over older server states', async () => {
    await synced(put('a', 'A'), put('b', 'B'));
    await db.writeTransaction(async (tx) => {
      await tx.execute("UPDATE organizations SET name = 'A local' WHERE id = 'a'");
      await tx.execute("UPDATE organizations SET name = 'B local' WHERE id = 'b'");
    });
    streams.send({ type: 'changes', position: '2', changes: [put('a', 'Other client'), put('b', 'Other client')] });
    // The echoes: a merged with a change from elsewhere, b just as it is here.
    streams.send({ type: 'changes', position: '3', changes: [put('a', 'A local, merged'), put('b', 'B local')] });
    await until(async () => expect(await db.getState('position')).toBe('3'));
    // the server's state kept aside, every column of the table (those it did not send are null)
    expect(await rows('SELECT row_id, data FROM ps_deferred')).toEqual([{ row_id: 'a', data: '{"name":"A local, merged","created_at":null,"org_short_id":null}' }]);
    await (await db.getNextCrudTransaction())!.complete();
    expect(await names()).toEqual([
      { id: 'a', name: 'A local, merged' },
      { id: 'b', name: 'B local' },
    ]);
  });

  test('a refused transaction keeps its rows, holds the queue and the sync error until sent again or discarded', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const message = 'null value in column "name" violates not-null constraint';
    const uploads: string[][] = [];
    let refuse = true;
    const c = connector(
      () => signedIn(),
      async (database) => {
        const transaction = await database.getNextCrudTransaction();
        if (!transaction || transaction.refused !== undefined) return;
        const ids = (await transaction.entries()).map((e) => e.id);
        uploads.push(ids);
        if (refuse && ids.includes('new')) await transaction.refuse(message);
        else await transaction.complete();
      },
    );
    await db.connect(c);
    streams.send({ type: 'rows', changes: [put('a', 'A')] });
    streams.send({ type: 'checkpoint', position: '1' });
    await until(() => expect(db.currentStatus.hasSynced).toBe(true));
    await db.writeTransaction(async (tx) => {
      await tx.execute("UPDATE organizations SET name = 'A bad' WHERE id = 'a'");
      await tx.execute("INSERT INTO organizations (id, name) VALUES ('new', NULL)");
    });
    await db.execute("INSERT INTO organizations (id, name) VALUES ('next', 'Next')");
    await until(() => expect(db.currentStatus.error).toBe(message));
    // A change from elsewhere to a held row waits aside; the queue waits for the researcher.
    streams.send({ type: 'changes', position: '2', changes: [put('a', 'A server')] });
    await until(async () => expect(await db.getState('position')).toBe('2'));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(uploads).toEqual([['a', 'new']]);
    expect(await names()).toEqual([
      { id: 'a', name: 'A bad' },
      { id: 'new', name: null },
      { id: 'next', name: 'Next' },
    ]);

    refuse = false;
    await db.resendRefusedUpload((await db.getUploadNotices())[0].id);
    await vi.advanceTimersByTimeAsync(2_000);
    await until(() => expect(uploads).toEqual([['a', 'new'], ['a', 'new'], ['next']]));
    await until(() => expect(db.currentStatus.error).toBeUndefined());
    expect(await db.hasPendingUploads()).toBe(false);
  });

  test('a discarded refusal gives its rows the server state, also one kept aside meanwhile', async () => {
    await synced(put('a', 'A'));
    await db.writeTransaction(async (tx) => {
      await tx.execute("UPDATE organizations SET name = 'A bad' WHERE id = 'a'");
      await tx.execute("INSERT INTO organizations (id, name) VALUES ('new', NULL)");
    });
    await (await db.getNextCrudTransaction())!.refuse('refused');
    const [notice] = await db.getUploadNotices();
    expect(await db.refusedRows(notice.id)).toEqual([
      { table: 'organizations', id: 'a' },
      { table: 'organizations', id: 'new' },
    ]);
    await db.discardRefusedUpload(notice.id, [{ table: 'organizations', id: 'a', data: { name: 'A server' } }]);
    expect(await names()).toEqual([{ id: 'a', name: 'A server' }]);
    expect(await db.getUploadNotices()).toEqual([]);
    expect(await db.hasPendingUploads()).toBe(false);
  });

  test('a first synchronisation keeps a waiting local row until it is answered, then holds what the server sent', async () => {
    await db.execute("INSERT INTO organizations (id, name) VALUES ('answered', 'Answered')");
    await db.execute("INSERT INTO organizations (id, name) VALUES ('waiting', 'Waiting')");
    await (await db.getNextCrudTransaction())!.complete();
    await synced(put('other', 'Other'));
    expect(await names()).toEqual([
      { id: 'other', name: 'Other' },
      { id: 'waiting', name: 'Waiting' },
    ]);
    await (await db.getNextCrudTransaction())!.refuse('refused');
    expect(await names()).toEqual([
      { id: 'other', name: 'Other' },
      { id: 'waiting', name: 'Waiting' },
    ]);
    await db.discardRefusedUpload((await db.getUploadNotices())[0].id, []);
    expect(await names()).toEqual([{ id: 'other', name: 'Other' }]);
  });
});

describe('whose data, and a silent link', () => {
  test('a token for another organisation or role starts a new first synchronisation', async () => {
    let claims: object = { sub: 'u1', user_role: 'researcher' };
    const c = connector(() => ({ endpoint: 'http://127.0.0.1:7001', token: token(claims) }));
    await db.connect(c);
    streams.send({ type: 'checkpoint', position: '7' });
    await until(async () => expect(await db.getState('position')).toBe('7'));
    await db.connect(c);
    expect(streams.requests[1].position).toBe('7');

    const changes = [
      { position: '9', claims: { sub: 'u1', user_role: 'researcher', user_org: 'org-1' } },
      { position: '11', claims: { sub: 'u1', user_role: 'lead', user_org: 'org-1' } },
    ];
    for (const { position, claims: next } of changes) {
      claims = next;
      await db.connect(c);
      expect(streams.requests.at(-1)!.position).toBeNull();
      streams.send({ type: 'rows', changes: [{ table: 'organizations', op: 'PUT', id: 'org-1', data: { name: 'One' } }] });
      streams.send({ type: 'checkpoint', position });
      await until(async () => expect(await db.getState('position')).toBe(position));
      await db.connect(c);
      expect(streams.requests.at(-1)!.position).toBe(position);
    }
  });

  test('a stream silent for three heartbeats is given up and the next one resumes from the last position', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await db.connect(connector(() => signedIn()));
    streams.send({ type: 'keepalive', heartbeatMs: 1000 });
    streams.send({ type: 'checkpoint', position: '4' });
    await until(async () => expect(await db.getState('position')).toBe('4'));
    await vi.advanceTimersByTimeAsync(2_500);
    streams.send({ type: 'keepalive' });
    await vi.advanceTimersByTimeAsync(2_500);
    expect(db.connected).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    await until(() => expect(db.connected).toBe(false));
    expect(console.warn).toHaveBeenCalledWith('Sync stream:', 'The sync stream was silent for 3000 ms');
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => expect(streams.requests).toHaveLength(2));
    expect(streams.requests[1].position).toBe('4');
  });

  test('a stream request that no answer comes to, as over a dead link, is given up and tried again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const answered = streams.fetch;
    let asked = 0;
    const unanswered = ((_url: string, init?: RequestInit) => {
      asked++;
      return new Promise((_, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    }) as unknown as typeof fetch;
    const replica = new LocalReplica({
      schema: AppSchema,
      openConnection: () => openMemoryEngine(`sync-${++n}.db`),
      fetch: (...args) => (asked === 0 ? unanswered(...args) : answered(...args)),
    });
    const connecting = replica.connect(connector(() => signedIn()));
    await until(() => expect(asked).toBe(1));
    await vi.advanceTimersByTimeAsync(45_000);
    await connecting;
    expect(console.warn).toHaveBeenCalledWith('Sync stream:', 'The sync stream was silent for 45000 ms');
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => expect(replica.connected).toBe(true));
    await replica.disconnect();
    await replica.close();
  });
});
