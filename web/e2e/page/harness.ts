// A test page over the real local database, sync client and backend connector. The browser tests
// drive it through window.harness.
import { createQueryLayer } from '../../src/db/query';
import { backendConnector } from '../../src/sync/backendConnector';
import { watchQuery } from '../../src/sync/liveQuery';
import { SyncDatabase, connectSyncDatabase } from '../../src/sync/SyncDatabase';
import type { SqlParam } from '../../src/db/engine/types';

const db = SyncDatabase.getInstance();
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
  connect: () => connectSyncDatabase(),
  status: () => ({ ...db.currentStatus, lastSyncedAt: db.currentStatus.lastSyncedAt?.toISOString() ?? null }),
  query: (sql: string, params: SqlParam[] = []) => db.getAll(sql, params),
  pendingUploads: async () => (await db.getAll('SELECT count(*) AS n FROM ps_crud'))[0].n as number,
  insertFileNode: (row: { id?: string; org_id: string; name: string }) =>
    q.insertInto('file_nodes').values({ ...row, type: 'folder', droppable: 1 }).returningAll().execute(),
  insertMany: (count: number, orgId: string, prefix: string) =>
    db.executeBatch(
      "INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable) VALUES (?, ?, ?, 'folder', ?, ?, 1, 0)",
      Array.from({ length: count }, (_, i) => [`${prefix}-${i}`, orgId, `Node ${i}`, '2024-01-01T00:00:00.000+00:00', '2024-01-01T00:00:00.000+00:00']),
    ),
  watch(name: string, sql: string) {
    watchQuery(db, sql, [], { onResult: (rows) => watched.set(name, rows) });
  },
  watched: (name: string) => watched.get(name) ?? null,
  memory: () => (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? null,
};

declare global {
  interface Window {
    harness: typeof harness;
  }
}
window.harness = harness;
document.getElementById('state')!.textContent = 'ready';
