// A save cut off after it let small writes go between its steps, on the IndexedDB file system
// under Node: the next opening finds the writes and nothing of the save.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { openMemoryEngine } from './engine/memoryConnection';
import { IdbPageVfs } from './engine/idbPageVfs';
import { LocalDatabase } from './localDatabase';
import { AppSchema } from './schema';
import { installLocks } from '../test/webLocks';

let names = 0;
let name: string;
const opened: LocalDatabase[] = [];
const open = async () => {
  const db = new LocalDatabase({ schema: AppSchema, openConnection: () => openMemoryEngine(name, { fileSystem: (n, m) => IdbPageVfs.create(n, m) }) });
  await db.init();
  opened.push(db);
  return db;
};
beforeEach(() => {
  installLocks();
  name = `steps-${++names}.db`;
});
afterEach(async () => {
  for (const db of opened.splice(0)) await db.close().catch(() => undefined);
});

const nodes = (ids: string[]) => JSON.stringify(ids);
const insertNodes = `INSERT INTO file_nodes (id, org_id, name, type, droppable) SELECT value, 'o', value, 'folder', 0 FROM json_each(?)`;

test('a save cut off after a step leaves, at the next opening, the writes it let go and none of its rows or queued entries', async () => {
  const first = await open();
  await first.execute("INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('before', 'o', 'before', 'folder', 0)");
  let stored = 0;
  // the save's rows as a run stores them: named in the queue by a bulk insert, and one row of its own
  void first
    .saveTransaction(async (tx) => {
      await tx.execute("INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('record', 'o', 'record', 'folder', 0)");
      await tx.execute(insertNodes, [nodes(['s1', 's2', 's3'])], { insertsInto: 'file_nodes' });
      await tx.execute("INSERT INTO ps_held_rows (run_id, tbl, rows) VALUES ('run', 'file_nodes', '[]')");
      stored = 1;
      await vi.waitFor(() => expect(stored).toBe(2), { timeout: 10_000 });
      await tx.execute(insertNodes, [nodes(['s4'])], { insertsInto: 'file_nodes' });
      stored = 3;
      await new Promise(() => undefined); // the page is killed while the next part is on its way
    })
    .catch(() => undefined);
  await vi.waitFor(() => expect(stored).toBe(1));
  await first.writeTransaction((tx) => tx.execute("INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('event', 'o', 'event', 'folder', 0)"));
  stored = 2;
  await vi.waitFor(() => expect(stored).toBe(3));
  await first.execute("UPDATE file_nodes SET name = 'renamed' WHERE id = 'before'");

  installLocks(); // a new process: the dead one's locks are gone
  const next = await open();
  expect(await next.getAll('PRAGMA integrity_check')).toEqual([{ integrity_check: 'ok' }]);
  expect(await next.getAll('SELECT id, name FROM file_nodes ORDER BY id')).toEqual([
    { id: 'before', name: 'renamed' },
    { id: 'event', name: 'event' },
  ]);
  expect(await next.getAll('SELECT row_id, op FROM ps_crud ORDER BY id')).toEqual([
    { row_id: 'before', op: 'PUT' },
    { row_id: 'event', op: 'PUT' },
    { row_id: 'before', op: 'PATCH' },
  ]);
  expect(await next.getAll("SELECT key FROM ps_kv WHERE key LIKE 'open_save:%'")).toEqual([]);
  expect(await next.getAll('SELECT id FROM ps_held_rows')).toEqual([]);
});
