// A test page over the real local database, sync client and backend connector. The browser tests
// drive it through window.harness.
import { createQueryLayer } from '../../src/db/query';
import { backendConnector } from '../../src/sync/backendConnector';
import { watchQuery } from '../../src/db/liveQuery';
import { DATABASE_NAME, SyncDatabase, connectSyncDatabase } from '../../src/sync/syncDatabase';
import { LocalReplica } from '../../src/sync/localReplica';
import { WorkerConnection } from '../../src/db/engine/workerConnection';
import { AppSchema } from '../../src/db/schema';
import type { SqlParam, StorageMode } from '../../src/db/engine/types';
import { uploadBeforeLeaving } from '../../src/sync/uploadBeforeLeaving';

// ?storage=opfs-coop-sync (or idb-batch-atomic) picks the storage mode instead of the platform.
const storage = new URLSearchParams(location.search).get('storage') as StorageMode | null;
if (storage) {
  SyncDatabase.instance = new LocalReplica({ schema: AppSchema, openConnection: () => WorkerConnection.open(DATABASE_NAME, storage) });
}
const db = SyncDatabase.getInstance();
/** A read's bases and qualities. */
type ReadShape = { sequence: string; quality: string };
const q = createQueryLayer(db);
const watched = new Map<string, unknown[]>();
const logs: string[] = [];
for (const level of ['log', 'error', 'warn'] as const) {
  const original = console[level].bind(console);
  console[level] = (...args: unknown[]) => {
    logs.push(args.map((a) => (a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    original(...args);
  };
}

const harness = {
  logs,
  async signIn(email: string, password: string) {
    const { error } = await backendConnector.client.auth.signInWithPassword({ email, password });
    if (error) return error.message;
    await connectSyncDatabase();
    return null;
  },
  async signUp(email: string, password: string) {
    const { error } = await backendConnector.client.auth.signUp({ email, password });
    return error ? error.message : null;
  },
  async signOut() {
    await backendConnector.client.auth.signOut();
    await db.disconnectAndClear();
  },
  /** What a sign-out does first: the waiting changes uploaded while the backend takes them; how many are left, and why. */
  uploadBeforeLeaving: () => uploadBeforeLeaving(db, () => {}),
  connect: () => connectSyncDatabase(),
  disconnect: () => db.disconnect(),
  /** A new access token from the backend (new claims), and the stream started again with it. */
  async refreshSession() {
    const { error } = await backendConnector.client.auth.refreshSession();
    if (error) return error.message;
    await db.connect(backendConnector);
    return null;
  },
  exec: async (sql: string, params: SqlParam[] = []) => (await db.execute(sql, params)).rowsAffected,
  transaction: (statements: [string, SqlParam[]][]) =>
    db.writeTransaction(async (tx) => {
      for (const [sql, params] of statements) await tx.execute(sql, params);
    }),
  notices: () => db.getUploadNotices(),
  resend: (noticeId: number) => db.resendRefusedUpload(noticeId),
  discard: (noticeId: number) => backendConnector.discardRefusedUpload(db, noticeId),
  status: () => ({ ...db.currentStatus, lastSyncedAt: db.currentStatus.lastSyncedAt?.toISOString() ?? null }),
  query: (sql: string, params: SqlParam[] = []) => db.getAll(sql, params),
  pendingUploads: async () => (await db.getAll('SELECT count(*) AS n FROM ps_crud'))[0].n as number,
  insertFileNode: (row: { id?: string; org_id: string; name: string }) =>
    q
      .insertInto('file_nodes')
      .values({ ...row, type: 'folder', droppable: 1 })
      .returningAll()
      .execute(),
  insertMany: (count: number, orgId: string, prefix: string) =>
    db.executeBatch(
      "INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable) VALUES (?, ?, ?, 'folder', ?, ?, 1, 0)",
      Array.from({ length: count }, (_, i) => [`${prefix}-${i}`, orgId, `Node ${i}`, '2024-01-01T00:00:00.000+00:00', '2024-01-01T00:00:00.000+00:00']),
    ),
  /** One statement inserting `count` raw reads from one JSON text, as an import does. */
  insertReads(count: number, orgId: string, prefix: string, into: { execute: typeof db.execute } = db, shapes: ReadShape[] = []) {
    const reads = Array.from({ length: count }, (_, i) => ({
      id: `${prefix}-${i}`,
      feature_id: `read-${i}`,
      sequence: shapes.length ? shapes[i % shapes.length].sequence : 'ACGT'.repeat(40),
      quality: shapes.length ? shapes[i % shapes.length].quality : 'I'.repeat(160),
      read: i,
      ch: i % 512,
    }));
    return into.execute(
      `INSERT INTO raw_fastq_data (id, feature_id, sequence, quality, run_id, read, ch, start_time, sample_id_fastq,
         barcode, barcode_alias, parent_read_id, basecall_model_version_id, quality_median, flow_cell_id,
         protocol_group_id, raw_data_id, user_id, org_id, sample_id)
       SELECT r.value ->> 'id', r.value ->> 'feature_id', r.value ->> 'sequence', r.value ->> 'quality', 'run-1',
         r.value ->> 'read', r.value ->> 'ch', '2024-01-01T00:00:00Z', 's1', 'barcode01', 'alias', '', 'model-1', 12.5,
         'FC1', 'pg-1', 'raw-1', 'user-1', ?, 'sample-1'
       FROM json_each(?) AS r`,
      [orgId, JSON.stringify(reads)],
    );
  },
  /**
   * One statement inserting `count` file nodes from one JSON text, into file_nodes (captured for
   * upload) or into a plain table of the same columns without triggers (the engine's own speed).
   */
  async insertNodesOnce(count: number, orgId: string, prefix: string, plain = false) {
    const rows = JSON.stringify(Array.from({ length: count }, (_, i) => [`${prefix}-${i}`, `Node ${i}`]));
    const into = plain ? 'bench_plain' : 'file_nodes';
    if (plain) {
      // the table as the store lays it out, its key included, without the capture of its writes
      await db.execute('DROP TABLE IF EXISTS bench_plain');
      const [{ sql }] = (await db.execute("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'file_nodes'")).rows as { sql: string }[];
      await db.execute(sql.replace(/^CREATE TABLE (IF NOT EXISTS )?"?file_nodes"?/, 'CREATE TABLE bench_plain'));
    }
    const started = performance.now();
    await db.execute(
      `INSERT INTO ${into} (id, org_id, name, type, created_at, updated_at, version, droppable)
       SELECT r.value ->> 0, ?, r.value ->> 1, 'folder', '2024-01-01T00:00:00.000+00:00', '2024-01-01T00:00:00.000+00:00', 1, 0
       FROM json_each(?) AS r`,
      [orgId, rows],
      plain ? {} : { insertsInto: 'file_nodes' },
    );
    const ms = performance.now() - started;
    if (plain) await db.execute('DROP TABLE bench_plain');
    return ms;
  },
  /** Rows as a synchronisation leaves them, not queued for upload: `count` raw reads (of `shapes` in turn), 20,000 a statement. */
  async insertSyncedReads(count: number, orgId: string, prefix: string, shapes: ReadShape[]) {
    for (let done = 0; done < count; done += 20_000) {
      await db.writeUnqueued((tx) => harness.insertReads(Math.min(20_000, count - done), orgId, `${prefix}-${done}`, tx, shapes));
    }
  },
  /** The erasure row by row: every table deleted through its capture triggers, in one transaction; answers its ms. */
  async eraseRowByRow() {
    const started = performance.now();
    await db.writeUnqueued(async (tx) => {
      await tx.execute('DELETE FROM ps_crud');
      for (const table of AppSchema.tables) await tx.execute(`DELETE FROM "${table.name}"`);
    });
    return performance.now() - started;
  },
  /** A sign-out: the backend's, then the erasure; answers the ms of each. */
  async timedSignOut() {
    const started = performance.now();
    await backendConnector.client.auth.signOut();
    const signedOut = performance.now();
    await db.disconnectAndClear();
    return { backendMs: signedOut - started, erasureMs: performance.now() - signedOut };
  },
  /**
   * Saves one after another until the page goes: save k (from `after` + 1 on) writes `statements`
   * statements of `rows` raw reads each (ids `cut-k-...`) in one transaction; `cutSaves` lists
   * the saves completed.
   */
  /**
   * Saves one after another until the page is killed. `inSteps`: as a run saves (the save lets
   * small writes go between its statements), with a small write every `writeEveryMs` meanwhile;
   * each write answered is listed in window.cutWrites, with whether a save was under way.
   */
  async saveUntilCut(statements: number, rows: number, after: number, inSteps = false, writeEveryMs = 100) {
    /** The save under way, by number. */
    let saving: number | null = null;
    if (inSteps)
      void (async () => {
        for (;;) {
          await new Promise((ok) => setTimeout(ok, writeEveryMs));
          const id = `w-${crypto.randomUUID()}`;
          const during = saving;
          await db.execute("INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES (?, 'org', ?, 'folder', 0)", [id, id]);
          // answered while the save it was asked during still went on
          window.cutWrites.push({ id, during: during !== null && saving === during });
        }
      })();
    for (let k = after + 1; ; k++) {
      const save = async (tx: { execute: typeof db.execute }) => {
        for (let s = 0; s < statements; s++) await harness.insertReads(rows, 'org', `cut-${k}-${s}`, tx);
      };
      saving = k;
      await (inSteps ? db.saveTransaction(save) : db.writeTransaction(save));
      saving = null;
      window.cutSaves.push(k);
    }
  },
  watch(name: string, sql: string) {
    watchQuery(db, sql, [], { onResult: (rows) => watched.set(name, rows) });
  },
  watched: (name: string) => watched.get(name) ?? null,
  memory: () => (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? null,
};

declare global {
  interface Window {
    harness: typeof harness;
    cutSaves: number[];
    cutWrites: { id: string; during: boolean }[];
  }
}
window.harness = harness;
window.cutSaves = [];
window.cutWrites = [];
// ?notices shows the upload notices component as well.
if (new URLSearchParams(location.search).has('notices')) void import('./noticesView').then((view) => view.showNotices(db));
// ?account shows the account panel (opened by window.openAccount) with its sign-out and reset.
if (new URLSearchParams(location.search).has('account')) void import('./accountView').then((view) => view.showAccount(db));
document.getElementById('state')!.textContent = 'ready';
