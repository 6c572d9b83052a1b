// Clients that misbehave do not stop the service for the others: huge bodies, streams nobody
// reads, streams dropped half-way, and streams of sessions that have ended.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { request } from 'node:http';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';
import { DEMO, DEMO_ORG_ID, addUser, call, neverRead, openStream, signIn, startStandIn, until, within, type StandIn } from './support/standIn.ts';

let standIn: StandIn;
let admin: string;

before(async () => {
  standIn = await startStandIn('robustness');
  admin = (await signIn(standIn, DEMO('admin'), standIn.seedPassword)).access_token;
});
after(() => standIn?.stop());

const MiB = 1024 * 1024;

/** Peak and current resident memory of the stand-in's process, in MiB. */
async function memory(): Promise<{ peak: number; now: number }> {
  const status = await readFile(`/proc/${standIn.pid}/status`, 'utf8');
  const kib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)![1]);
  return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
}

/** Sends `bytes` of body (declared or chunked) and resolves with the status of the answer. */
function sendLarge(path: string, bytes: number, declared: boolean, token?: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const headers: Record<string, string | number> = { 'Content-Type': 'application/json' };
    if (declared) headers['Content-Length'] = bytes;
    if (token) headers.Authorization = `Bearer ${token}`;
    const req = request(standIn.apiUrl + path, { method: 'POST', headers });
    const chunk = Buffer.alloc(MiB, 0x20);
    let sent = 0;
    let answered = false;
    req.on('response', (res) => {
      answered = true;
      res.resume();
      resolve(res.statusCode!);
      req.destroy();
    });
    req.on('error', (error) => (answered ? undefined : reject(error)));
    const pump = () => {
      while (!answered && sent < bytes) {
        sent += chunk.length;
        if (!req.write(chunk)) return void req.once('drain', pump);
      }
      if (!answered) req.end();
    };
    pump();
  });
}

describe('request bodies', () => {
  // Who may not write is refused before the body is read; a writer's batch may stream up to its
  // route's limit (a batch of long sequencing reads); everything else is refused at its first kilobytes.
  test('300 MB bodies are refused without the memory rising by more than one route limit', async () => {
    const viewer = (await signIn(standIn, DEMO('viewer'), standIn.seedPassword)).access_token;
    const researcher = (await signIn(standIn, DEMO('researcher'), standIn.seedPassword)).access_token;
    const before = await memory();
    const cases: [string, boolean, string | undefined, number][] = [
      ['/auth/v1/signup', true, undefined, 413],
      ['/auth/v1/token?grant_type=password', false, undefined, 413],
      ['/rest/v1/file_nodes', false, undefined, 401],
      ['/rest/v1/rpc/get_ps_servers', false, admin, 413],
      ['/rest/v1/file_nodes', true, admin, 413],
      ['/rest/v1/file_nodes', false, viewer, 403],
      ['/rest/v1/file_nodes', false, viewer, 403],
      ['/rest/v1/sample_locations', false, admin, 403],
      ['/rest/v1/raw_fastq_data', false, researcher, 413],
    ];
    for (const [path, declared, token, status] of cases) {
      assert.equal(await sendLarge(path, 300 * MiB, declared, token), status, `${path} declared=${declared} token=${Boolean(token)}`);
    }
    const after = await memory();
    assert.ok(after.peak - before.peak < 100, `peak memory rose from ${before.peak} to ${after.peak} MiB`);
    // The service goes on answering.
    assert.equal((await call(standIn, 'GET', '/rest/v1/organizations?select=id', { token: admin })).status, 200);
  });

  test("a viewer's patch is refused before its body is read, as its insert is", async () => {
    const viewer = (await signIn(standIn, DEMO('viewer'), standIn.seedPassword)).access_token;
    await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('unpatched', $1, 'Kept', 'folder', 0)`, [DEMO_ORG_ID]);
    const patch = await call(standIn, 'PATCH', '/rest/v1/file_nodes?id=eq.unpatched', { token: viewer, body: { name: 'Changed' } });
    assert.equal(patch.status, 403);
    assert.equal(patch.body.message, 'new row violates row-level security policy for table "file_nodes"');
    assert.equal((await standIn.pool.query(`SELECT name FROM file_nodes WHERE id = 'unpatched'`)).rows[0].name, 'Kept');
  });

  test('a batch of long reads as large as an upload batch can be is taken whole', async () => {
    const session = await signIn(standIn, DEMO('researcher'), standIn.seedPassword);
    const rawDataId = 'long-reads-batch';
    // 400 reads of 40,000 bases: 32 MiB of JSON, the byte bound of an upload batch.
    const read = (i: number) => ({
      id: `long-read-${i}`,
      feature_id: `read-${i}`,
      sequence: 'ACGT'.repeat(10_000),
      quality: '?'.repeat(40_000),
      run_id: 'run',
      read: i,
      ch: 1,
      start_time: '2024-01-01T00:00:00Z',
      sample_id_fastq: '',
      barcode: '',
      barcode_alias: '',
      parent_read_id: '',
      basecall_model_version_id: '',
      quality_median: 30,
      flow_cell_id: '',
      protocol_group_id: '',
      raw_data_id: rawDataId,
      user_id: session.user.id,
      org_id: DEMO_ORG_ID,
      sample_id: 'long-reads-sample',
    });
    const body = Array.from({ length: 400 }, (_, i) => read(i));
    assert.ok(JSON.stringify(body).length > 32_000_000);
    const columns = Object.keys(body[0])
      .map((c) => `"${c}"`)
      .join(',');
    const answer = await call(standIn, 'POST', `/rest/v1/raw_fastq_data?columns=${encodeURIComponent(columns)}`, {
      token: session.access_token,
      body,
      headers: { Prefer: 'resolution=merge-duplicates' },
    });
    assert.equal(answer.status, 201, JSON.stringify(answer.body));
    const stored = await standIn.pool.query(`SELECT count(*)::int AS n, sum(length(sequence))::int AS bases FROM raw_fastq_data WHERE raw_data_id = $1`, [
      rawDataId,
    ]);
    assert.deepEqual(stored.rows[0], { n: 400, bases: 400 * 40_000 });
  });

  test('a body that trickles in is given up within seconds', async () => {
    const { port } = new URL(standIn.apiUrl);
    const started = Date.now();
    const answer = await new Promise<string>((resolve) => {
      const socket = connect(Number(port), '127.0.0.1', () => {
        socket.write(
          `POST /rest/v1/file_nodes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${admin}\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n[`,
        );
        const drip = setInterval(() => socket.write(' '.repeat(100)), 500);
        let text = '';
        socket.on('data', (d) => (text += d));
        socket.on('close', () => {
          clearInterval(drip);
          resolve(text);
        });
        socket.on('error', () => undefined);
      });
    });
    assert.match(answer, /^HTTP\/1\.1 408/);
    assert.match(answer, /The request body did not arrive in time/);
    assert.ok(Date.now() - started < 15_000, `closed after ${Date.now() - started} ms`);
  });
});

describe('sync streams', () => {
  const idleInTransaction = async () =>
    (await standIn.pool.query(`SELECT count(*)::int AS n FROM pg_stat_activity WHERE state LIKE 'idle in transaction%'`)).rows[0].n;

  test('twenty clients that never read a first synchronisation and five that leave half-way hold up no one', async () => {
    // Enough rows that a first synchronisation fills every socket buffer on the way.
    await standIn.pool.query(
      `INSERT INTO file_nodes (id, org_id, name, type, droppable)
       SELECT 'bulk-' || i, $1, repeat('n', 400), 'folder', 0 FROM generate_series(1, 30000) AS i`,
      [DEMO_ORG_ID],
    );
    const stuck = await Promise.all(Array.from({ length: 20 }, () => neverRead(standIn.syncUrls[0], admin)));
    // Opened after the stuck ones are under way: a user's newest streams are the ones kept.
    await new Promise((r) => setTimeout(r, 1000));
    const leaving = [];
    for (let i = 0; i < 5; i++) {
      const stream = await openStream(standIn.syncUrls[1], admin, null);
      assert.equal((await stream.next()).type, 'rows');
      leaving.push(stream);
    }
    for (const stream of leaving) stream.stop();
    await new Promise((r) => setTimeout(r, 500));

    const session = await within(10_000, 'sign-in', signIn(standIn, DEMO('viewer'), standIn.seedPassword));
    const reads = await within(
      10_000,
      'the table interface',
      Promise.all(Array.from({ length: 25 }, () => call(standIn, 'GET', '/rest/v1/organizations?select=id', { token: session.access_token }))),
    );
    assert.deepEqual(new Set(reads.map((r) => r.status)), new Set([200]));
    for (let i = 0; i < 5; i++) {
      assert.equal(await idleInTransaction(), 0);
      await new Promise((r) => setTimeout(r, 100));
    }
    // A reader that comes late still gets the whole first synchronisation.
    const late = await openStream(standIn.syncUrls[0], session.access_token, null);
    const messages = await within(20_000, 'a full first synchronisation', late.untilCheckpoint());
    const bulk = messages.flatMap((m) => m.changes ?? []).filter((c: { id: string }) => c.id.startsWith('bulk-'));
    assert.equal(new Set(bulk.map((c: { id: string }) => c.id)).size, 30000);
    late.stop();
    for (const socket of stuck) socket.destroy();
  });

  test('two hundred streams of one user that never read leave sign-in and the table interface to the others', async () => {
    await standIn.pool.query(
      `INSERT INTO file_nodes (id, org_id, name, type, droppable)
       SELECT 'bulk-' || i, $1, repeat('n', 400), 'folder', 0 FROM generate_series(1, 30000) AS i ON CONFLICT (org_id, id) DO NOTHING`,
      [DEMO_ORG_ID],
    );
    const otherOrg = '5d1e0c2a-3b4f-4c6d-8e9f-0a1b2c3d4e5f';
    await standIn.pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Elsewhere') ON CONFLICT (id) DO NOTHING`, [otherOrg]);
    await addUser(standIn, 'elsewhere@other.test', 'elsewhere-pass', otherOrg, 'researcher');
    const before = await memory();
    const stuck = [];
    for (let i = 0; i < 200; i++) stuck.push(await neverRead(standIn.syncUrls[i % 2], admin));
    await new Promise((r) => setTimeout(r, 1000));

    const started = Date.now();
    const session = await within(5_000, 'sign-in', signIn(standIn, 'elsewhere@other.test', 'elsewhere-pass'));
    const reads = await within(
      5_000,
      'the table interface',
      Promise.all(Array.from({ length: 20 }, () => call(standIn, 'GET', '/rest/v1/organizations?select=id', { token: session.access_token }))),
    );
    assert.deepEqual(new Set(reads.map((r) => r.status)), new Set([200]));
    const answeredIn = Date.now() - started;
    const after = await memory();

    // The server has closed all but the user's newest few streams.
    const closed = stuck.map(
      (socket) =>
        new Promise<boolean>((resolve) => {
          if (socket.destroyed) return resolve(true);
          const timer = setTimeout(() => resolve(false), 3000);
          socket.once('close', () => {
            clearTimeout(timer);
            resolve(true);
          });
          socket.on('data', () => undefined);
          socket.resume();
        }),
    );
    const open = (await Promise.all(closed)).filter((c) => !c).length;
    for (const socket of stuck) socket.destroy();
    assert.ok(open <= 8, `${open} of the user's streams stayed open`);
    assert.ok(after.now - before.now < 300, `the memory rose from ${before.now} to ${after.now} MiB (answered in ${answeredIn} ms)`);
  });

  test('a first synchronisation ends with the changes made while it was read', async () => {
    const stream = await openStream(standIn.syncUrls[0], admin, null);
    assert.equal((await stream.next()).type, 'rows');
    // Written after the first rows went out: reaches the reader before the checkpoint.
    await call(standIn, 'POST', '/rest/v1/file_nodes', {
      token: admin,
      body: [{ id: 'during', org_id: DEMO_ORG_ID, name: 'During', type: 'folder', droppable: 0 }],
    });
    const messages = await stream.untilCheckpoint();
    assert.ok(messages.flatMap((m) => m.changes ?? []).some((c: { id: string }) => c.id === 'during'));
    stream.stop();
  });

  test('the stream of a session that signs out ends at the next change', async () => {
    const session = await signIn(standIn, DEMO('researcher'), standIn.seedPassword);
    const stream = await openStream(standIn.syncUrls[0], session.access_token, null);
    await stream.untilCheckpoint();
    await call(standIn, 'POST', '/auth/v1/logout?scope=local', { token: session.access_token });
    await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('after-sign-out', $1, 'Hidden', 'folder', 0)`, [DEMO_ORG_ID]);
    const seen = [];
    for (let m = await within(20_000, 'the end of the stream', stream.next()); m; m = await stream.next()) seen.push(m);
    assert.ok(!JSON.stringify(seen).includes('after-sign-out'));
    await until(async () => (await idleInTransaction()) === 0, 'no transaction left open');
  });
});
