// One organisation's load beside another's reads, at the size of a crowded organisation: 25
// members with 8 sync streams each that never read a first synchronisation of 30,000 rows, then 8
// batches of 60 MB of small records sent at once without named columns. Prints the quiet
// organisation's reads and first synchronisation alone and beside each load (the ratio of the
// slowest read to the slowest alone), how long the streams took to be cut off, and the stand-in's
// memory before, at its peak and after.
// Run from backend/: node --import tsx ../bench/backend/fair_shares.bench.mts
import { readFile } from 'node:fs/promises';
import type { Socket } from 'node:net';
import { addUser, call, establishedOn, neverRead, openStream, postText, signIn, startStandIn } from '../../backend/test/support/standIn.ts';

const CROWDED = '3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a99';
const QUIET = '9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d';
const MEMBERS = 25;
const STREAMS = 8;
const BODIES = 8;

const standIn = await startStandIn('fair-shares-bench');
try {
  const { pool } = standIn;
  await pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Crowded'), ($2, 'Quiet')`, [CROWDED, QUIET]);
  await pool.query(
    `INSERT INTO file_nodes (id, org_id, name, type, droppable) SELECT 'bulk-' || i, $1, repeat('n', 400), 'folder', 0 FROM generate_series(1, 30000) AS i`,
    [CROWDED],
  );
  await pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('quiet-node', $1, 'Quiet', 'folder', 0)`, [QUIET]);
  const members: string[] = [];
  for (let i = 0; i < MEMBERS; i++) {
    await addUser(standIn, `member-${i}@crowded.test`, 'crowded-pass', CROWDED, 'researcher');
    members.push((await signIn(standIn, `member-${i}@crowded.test`, 'crowded-pass')).access_token);
  }
  await addUser(standIn, 'reader@quiet.test', 'quiet-pass', QUIET, 'researcher');
  const quiet = (await signIn(standIn, 'reader@quiet.test', 'quiet-pass')).access_token;

  const mib = async (key: 'VmRSS' | 'VmHWM') =>
    Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(await readFile(`/proc/${standIn.pid}/status`, 'utf8'))![1]) / 1024;
  const reads = async (ms: number, load?: Promise<unknown>) => {
    let settled = !load;
    load?.then(
      () => (settled = true),
      () => (settled = true),
    );
    const times: number[] = [];
    for (const end = Date.now() + ms; Date.now() < end || !settled; ) {
      const t = performance.now();
      await call(standIn, 'GET', '/rest/v1/file_nodes?select=id', { token: quiet });
      times.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 50));
    }
    return times;
  };
  const firstSync = async () => {
    const t = performance.now();
    const stream = await openStream(standIn.syncUrls[0], quiet, null);
    await stream.untilCheckpoint();
    stream.stop();
    return performance.now() - t;
  };
  const slowest = (v: number[]) => Math.max(...v);
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[v.length >> 1];
  const figures: Record<string, number> = {};
  const alone = await reads(2000);
  figures.alone_read_median_ms = median(alone);
  figures.alone_read_slowest_ms = slowest(alone);
  figures.alone_first_sync_ms = await firstSync();
  figures.memory_before_mib = await mib('VmRSS');

  const started = performance.now();
  const stuck: Socket[] = [];
  for (const [m, token] of members.entries()) for (let s = 0; s < STREAMS; s++) stuck.push(await neverRead(standIn.syncUrls[(m + s) % 2], token));
  const sync = firstSync();
  const beside = await reads(10_000);
  figures.streams_first_sync_ms = await sync;
  figures.streams_read_median_ms = median(beside);
  figures.streams_read_slowest_ms = slowest(beside);
  while ((await establishedOn(standIn.syncUrls)) > 0 && performance.now() - started < 300_000) await new Promise((r) => setTimeout(r, 500));
  figures.streams_cut_after_s = (performance.now() - started) / 1000;
  figures.streams_left_open = await establishedOn(standIn.syncUrls);
  for (const socket of stuck) socket.destroy();
  figures.memory_peak_mib = await mib('VmHWM');
  await new Promise((r) => setTimeout(r, 5000));
  figures.memory_after_streams_mib = await mib('VmRSS');

  const record = JSON.stringify({ id: 'bulk-1', org_id: CROWDED, name: 'n', type: 'folder', droppable: 0 });
  const body = `[${Array(780_000).fill(record).join(',')}]`;
  figures.body_mib = body.length / 2 ** 20;
  const send = () => postText(standIn, '/rest/v1/file_nodes', members[0], body, { Prefer: 'resolution=ignore-duplicates' });
  const t = performance.now();
  const bodies = Promise.all(Array.from({ length: BODIES }, send));
  const besideBodies = await reads(1000, bodies);
  const statuses = await bodies;
  figures.bodies_s = (performance.now() - t) / 1000;
  figures.bodies_refused = statuses.filter((s) => s !== 201).length;
  figures.bodies_read_median_ms = median(besideBodies);
  figures.bodies_read_slowest_ms = slowest(besideBodies);
  figures.streams_slowest_read_ratio = figures.streams_read_slowest_ms / figures.alone_read_slowest_ms;
  figures.bodies_slowest_read_ratio = figures.bodies_read_slowest_ms / figures.alone_read_slowest_ms;
  figures.memory_peak_after_bodies_mib = await mib('VmHWM');
  for (const [key, value] of Object.entries(figures)) console.log(`${key} ${Number(value.toFixed(2))}`);
} finally {
  await standIn.stop();
}
