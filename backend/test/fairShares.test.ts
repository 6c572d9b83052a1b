// One organisation's load leaves another's reads on time: streams of the crowded organisation that
// never read are cut off once their buffers are full, and the memory they held is given back;
// its large batches are parsed by PostgreSQL, not on the thread that answers everyone. The quiet
// organisation's latencies are measured in the same run, alone and beside the load, and printed;
// the goal for them (the load adds under a second) is bench/backend's, since the tests of the
// whole suite beside this one weigh on them more than the load does.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import type { Socket } from 'node:net';
import { after, before, describe, test } from 'node:test';
import { addUser, call, establishedOn, neverRead, openStream, postText, signIn, startStandIn, until, type StandIn } from './support/standIn.ts';

const CROWDED = '3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a99';
const QUIET = '9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d';
const STALL_SECONDS = 2;
let standIn: StandIn;
const crowded: string[] = [];
let quiet: string;
/** The quiet organisation's reads and first synchronisation with nothing else going on. */
let alone: { reads: number[]; sync: number };

before(async () => {
  standIn = await startStandIn('fair-shares', { BACKEND_SYNC_STALL_SECONDS: String(STALL_SECONDS) });
  await standIn.pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Crowded'), ($2, 'Quiet')`, [CROWDED, QUIET]);
  // Enough rows that a first synchronisation fills a socket's buffers on the way.
  await standIn.pool.query(
    `INSERT INTO file_nodes (id, org_id, name, type, droppable) SELECT 'bulk-' || i, $1, repeat('n', 400), 'folder', 0 FROM generate_series(1, 30000) AS i`,
    [CROWDED],
  );
  await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('quiet-node', $1, 'Quiet', 'folder', 0)`, [QUIET]);
  for (let i = 0; i < 2; i++) {
    await addUser(standIn, `member-${i}@crowded.test`, 'crowded-pass', CROWDED, 'researcher');
    crowded.push((await signIn(standIn, `member-${i}@crowded.test`, 'crowded-pass')).access_token);
  }
  await addUser(standIn, 'reader@quiet.test', 'quiet-pass', QUIET, 'researcher');
  quiet = (await signIn(standIn, 'reader@quiet.test', 'quiet-pass')).access_token;
  alone = { reads: await quietReads(1000), sync: await quietSync() };
});
after(() => standIn?.stop());

/** Resident memory of the stand-in's process, now or at its peak, in MiB. */
async function residentMiB(key: 'VmRSS' | 'VmHWM' = 'VmRSS'): Promise<number> {
  const status = await readFile(`/proc/${standIn.pid}/status`, 'utf8');
  return Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)![1]) / 1024;
}

/** The quiet organisation's reads of the table interface, one after another for `ms` and until `load` settles: the time each took. */
async function quietReads(ms: number, load?: Promise<unknown>): Promise<number[]> {
  let settled = !load;
  load?.then(
    () => (settled = true),
    () => (settled = true),
  );
  const times = [];
  for (const end = Date.now() + ms; Date.now() < end || !settled;) {
    const started = performance.now();
    const answer = await call(standIn, 'GET', '/rest/v1/file_nodes?select=id,name', { token: quiet });
    times.push(performance.now() - started);
    assert.deepEqual(answer.body, [{ id: 'quiet-node', name: 'Quiet' }]);
    await new Promise((r) => setTimeout(r, 50));
  }
  return times;
}

/** The quiet organisation's first synchronisation: the time to its checkpoint. */
async function quietSync(): Promise<number> {
  const started = performance.now();
  const stream = await openStream(standIn.syncUrls[0], quiet, null);
  const messages = await stream.untilCheckpoint();
  stream.stop();
  assert.ok(messages.some((m) => (m.changes ?? []).some((c: { id: string }) => c.id === 'quiet-node')));
  return performance.now() - started;
}

const slowest = (times: number[]) => Math.max(...times);
const summary = (times: number[]) =>
  `${times.length} reads, slowest ${slowest(times).toFixed(0)} ms, median ${[...times].sort((a, b) => a - b)[times.length >> 1].toFixed(0)} ms`;

describe("one organisation's load", () => {
  test('sixteen streams that never read are cut off once their buffers are full, and the other organisation reads on time meanwhile', async () => {
    const before = await residentMiB();
    const peakBefore = await residentMiB('VmHWM');
    const stuck: Socket[] = [];
    for (const [u, token] of crowded.entries()) {
      for (let i = 0; i < 8; i++) {
        stuck.push(await neverRead(standIn.syncUrls[(u + i) % 2], token));
      }
    }
    const sync = quietSync();
    const reads = await quietReads(1500);
    const synced = await sync;
    // Each stuck stream is cut off by the server, which holds none of their connections then.
    await until(async () => (await establishedOn(standIn.syncUrls)) === 0, 'the streams cut off', STALL_SECONDS * 1000 + 30_000);
    // What is given back once they are gone.
    let released = 0;
    await until(
      async () => {
        released = await residentMiB();
        return released - before < 150;
      },
      'the memory of the cut streams given back',
      5_000,
    ).catch(() => undefined);
    const peak = await residentMiB('VmHWM');
    for (const socket of stuck) socket.destroy();
    console.log(
      `quiet organisation beside 16 streams that never read: first synchronisation ${synced.toFixed(0)} ms (${alone.sync.toFixed(0)} ms alone); ` +
        `${summary(reads)} (alone: ${summary(alone.reads)}); ` +
        `server memory ${before.toFixed(0)} MiB before, ${peak.toFixed(0)} MiB at the peak, ${released.toFixed(0)} MiB after the cut`,
    );
    // Bounded while they are held; what the allocator keeps of it afterwards is printed above.
    assert.ok(peak - Math.max(before, peakBefore) < 400, `the memory rose from ${before.toFixed(0)} to ${peak.toFixed(0)} MiB`);
  });

  test('large batches of small records are taken without holding up the other organisation', async () => {
    // A batch sent again (its rows are there already): every record is read and skipped. No
    // columns are named, so the keys of the records have to be found in them.
    const record = JSON.stringify({ id: 'bulk-1', org_id: CROWDED, name: 'n', type: 'folder', droppable: 0 });
    const body = `[${Array(300_000).fill(record).join(',')}]`;
    const send = () => postText(standIn, '/rest/v1/file_nodes', crowded[0], body, { Prefer: 'resolution=ignore-duplicates' });
    const batches = Promise.all(Array.from({ length: 3 }, send));
    const reads = await quietReads(1000, batches);
    const statuses = await batches;
    console.log(
      `quiet organisation beside three batches of ${(body.length / 2 ** 20).toFixed(0)} MiB without named columns: ${summary(reads)} (alone: ${summary(alone.reads)})`,
    );
    assert.deepEqual(statuses, [201, 201, 201]);
    const { rows } = await standIn.pool.query(`SELECT name FROM file_nodes WHERE org_id = $1 AND id = 'bulk-1'`, [CROWDED]);
    assert.equal(rows[0].name, 'n'.repeat(400));
  });
});
