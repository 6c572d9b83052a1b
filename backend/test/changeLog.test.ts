// The change log keeps what a client needs to catch up and no more, serves a client behind it a
// new first synchronisation, and orders writes without making organisations wait for each other.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DEMO, DEMO_ORG_ID, addUser, call, openStream, signIn, startStandIn, until, within, type StandIn } from './support/standIn.ts';

const OTHER_ORG = '0b6c9d1a-7e2f-4a3b-8c5d-1e2f3a4b5c6d';
let standIn: StandIn;
let admin: string;

before(async () => {
  standIn = await startStandIn('change-log', { BACKEND_LOG_COMPACT_SECONDS: '0.2', BACKEND_LOG_RETENTION_SECONDS: '4' });
  admin = (await signIn(standIn, DEMO('admin'), standIn.seedPassword)).access_token;
});
after(() => standIn?.stop());

const node = (id: string, name: string, org = DEMO_ORG_ID) => ({ id, org_id: org, name, type: 'folder', droppable: 0 });
const logOf = async (id: string) => (await standIn.pool.query(`SELECT op, data ->> 'name' AS name FROM ps_change_log WHERE row_id = $1 ORDER BY seq`, [id])).rows;

describe('compaction', () => {
  test('overwritten and deleted values leave the log; the latest entry of a row stays until the retention ends', async () => {
    await call(standIn, 'POST', '/rest/v1/file_nodes', { token: admin, body: [node('kept', 'first draft'), node('dropped', 'private note')] });
    await call(standIn, 'PATCH', '/rest/v1/file_nodes?id=eq.kept', { token: admin, body: { name: 'final' } });
    await call(standIn, 'DELETE', '/rest/v1/file_nodes?id=eq.dropped', { token: admin });
    // Compaction runs on its own clock and may pass between the writes: wait until both rows are done.
    const compacted = await until(async () => {
      const [kept, dropped] = [await logOf('kept'), await logOf('dropped')];
      return kept.length === 1 && dropped.length === 1 && { kept, dropped };
    }, 'compaction');
    assert.ok(compacted);
    assert.deepEqual(compacted.kept, [{ op: 'PUT', name: 'final' }]);
    assert.deepEqual(compacted.dropped, [{ op: 'DELETE', name: null }]);
    const all = JSON.stringify((await standIn.pool.query('SELECT data FROM ps_change_log')).rows);
    assert.ok(!all.includes('first draft') && !all.includes('private note'));
  });

  test('a client whose position is older than the compacted log gets a new first synchronisation', async () => {
    await call(standIn, 'POST', '/rest/v1/file_nodes', { token: admin, body: [node('present', 'present')] });
    const stream = await openStream(standIn.syncUrls[0], admin, null);
    const checkpoint = (await stream.untilCheckpoint()).at(-1);
    stream.stop();
    await call(standIn, 'POST', '/rest/v1/file_nodes', { token: admin, body: [node('later', 'written later')] });
    await call(standIn, 'DELETE', '/rest/v1/file_nodes?id=eq.later', { token: admin });
    const horizon = async () => BigInt((await standIn.pool.query('SELECT horizon::text FROM ps_log_state')).rows[0].horizon);
    await until(async () => (await horizon()) > BigInt(checkpoint.position), 'the retention to pass the position', 20_000);

    for (const position of [checkpoint.position, '0']) {
      const behind = await openStream(standIn.syncUrls[1], admin, position);
      const messages = await behind.untilCheckpoint();
      behind.stop();
      assert.equal(messages[0].type, 'rows', `position ${position}`);
      const ids = messages.flatMap((m) => m.changes ?? []).map((c: { id: string }) => c.id);
      assert.ok(ids.includes('present') && !ids.includes('later'));
      assert.ok(BigInt(messages.at(-1).position) >= (await horizon()));
    }
    // A client that is current resumes with changes only.
    const current = await openStream(standIn.syncUrls[0], admin, String(await horizon()));
    const insert = await call(standIn, 'POST', '/rest/v1/file_nodes', { token: admin, body: [node('resumed', 'resumed')] });
    assert.equal(insert.status, 201, JSON.stringify(insert.body));
    const next = await within(5000, 'the change', current.next());
    current.stop();
    assert.equal(next.type, 'changes');
  });
});

describe('ordering', () => {
  test('an open write of one organisation holds up no write of another, and each reader sees its own in order', async () => {
    await standIn.pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Other')`, [OTHER_ORG]);
    await addUser(standIn, 'admin@other.test', 'other-admin', OTHER_ORG, 'admin');
    const other = (await signIn(standIn, 'admin@other.test', 'other-admin')).access_token;
    const otherStream = await openStream(standIn.syncUrls[0], other, null);
    await otherStream.untilCheckpoint();

    // A write of the demo organisation that stays open, as the table interface would make it.
    const open = await standIn.pool.connect();
    try {
      await open.query('BEGIN');
      await open.query(`SELECT set_config('request.jwt.claims', $1, true)`, [JSON.stringify({ user_org: DEMO_ORG_ID })]);
      await open.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('held', $1, 'Held', 'folder', 0)`, [DEMO_ORG_ID]);
      const insert = await within(
        10_000,
        "the other organisation's insert",
        call(standIn, 'POST', '/rest/v1/file_nodes', { token: other, body: [node('free', 'Free', OTHER_ORG)] }),
      );
      assert.equal(insert.status, 201);
      const seen = await within(5000, "the other organisation's change", otherStream.next());
      assert.deepEqual(
        seen.changes.map((c: { id: string }) => c.id),
        ['free'],
      );
    } finally {
      await open.query('COMMIT');
      open.release();
      otherStream.stop();
    }
    // The demo organisation's reader gets the held row once it commits.
    const demo = await openStream(standIn.syncUrls[0], admin, null);
    const ids = (await demo.untilCheckpoint()).flatMap((m) => m.changes ?? []).map((c: { id: string }) => c.id);
    demo.stop();
    assert.ok(ids.includes('held') && !ids.includes('free'));
  });
});
