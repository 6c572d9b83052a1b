// A first synchronisation cut off goes on after the last rows message the reader took, and only
// for the reader whose synchronisation it was: any other cursor gets a new one from the start.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DEMO, DEMO_ORG_ID, addUser, openStream, signIn, startStandIn, within, type StandIn } from './support/standIn.ts';

const OTHER_ORG = '5d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a';
const NODES = 12_000;
let standIn: StandIn;
const tokens: Record<string, string> = {};

type Change = { table: string; op: string; id: string; data?: Record<string, unknown> };
type Message = { type: string; changes?: Change[]; cursor?: string; resumed?: boolean; position?: string };

/** The reader's tables: what the messages leave, keyed by table and id. */
function apply(replica: Map<string, unknown>, messages: Message[]): void {
  for (const message of messages) {
    for (const change of message.changes ?? []) {
      const key = `${change.table}/${change.id}`;
      if (change.op === 'DELETE') replica.delete(key);
      else replica.set(key, change.data);
    }
  }
}

/** Orders ids as a first synchronisation sends them: by table as `sent` has them, then by id. */
const byTable = (sent: string[]) => {
  const tables = [...new Set(sent.map((id) => id.split('/')[0]))];
  return (a: string, b: string) => {
    const [ta, ia] = a.split('/');
    const [tb, ib] = b.split('/');
    return tables.indexOf(ta) - tables.indexOf(tb) || (ia < ib ? -1 : ia > ib ? 1 : 0);
  };
};

const rowIds = (messages: Message[]) => messages.filter((m) => m.type === 'rows').flatMap((m) => m.changes!.map((c) => `${c.table}/${c.id}`));

async function firstSync(token: string, resume?: string): Promise<Message[]> {
  const stream = await openStream(standIn.syncUrls[0], token, null, resume);
  try {
    return await within(60_000, 'a first synchronisation', stream.untilCheckpoint());
  } finally {
    stream.stop();
  }
}

before(async () => {
  standIn = await startStandIn('resume');
  // Long names, so that one batch of rows goes out in several messages.
  await standIn.pool.query(
    `INSERT INTO file_nodes (id, org_id, name, type, droppable)
     SELECT 'bulk-' || lpad(n::text, 6, '0'), $1, repeat('n', 300) || n, 'file', 0 FROM generate_series(1, ${NODES}) n`,
    [DEMO_ORG_ID],
  );
  for (const role of ['researcher', 'viewer']) tokens[role] = (await signIn(standIn, DEMO(role), standIn.seedPassword)).access_token;
  await standIn.pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Other')`, [OTHER_ORG]);
  await addUser(standIn, 'researcher@other.test', 'other-pass', OTHER_ORG, 'researcher');
  tokens.outsider = (await signIn(standIn, 'researcher@other.test', 'other-pass')).access_token;
});
after(() => standIn?.stop());

/** Reads a first synchronisation up to its `count`-th rows message of file_nodes and cuts the link there. */
async function cutAfter(token: string, count: number): Promise<Message[]> {
  const stream = await openStream(standIn.syncUrls[0], token, null);
  const taken: Message[] = [];
  let seen = 0;
  while (seen < count) {
    const message = (await stream.next()) as Message;
    assert.ok(message, 'the stream ended early');
    taken.push(message);
    if (message.type === 'rows' && message.changes!.some((c) => c.table === 'file_nodes')) seen++;
  }
  stream.stop();
  return taken;
}

describe('a first synchronisation cut off', () => {
  test('goes on after the last rows message taken, and the reader ends with every row once, changes made meanwhile included', async () => {
    const cut = await cutAfter(tokens.researcher, 2);
    const rows = cut.filter((m) => m.type === 'rows');
    assert.ok(
      rows.every((m) => typeof m.cursor === 'string'),
      'every rows message carries its cursor',
    );
    // The second message of file_nodes is a part of the first batch: the cut lies inside a batch.
    const taken = rowIds(cut).filter((id) => id.startsWith('file_nodes/'));
    assert.ok(taken.length > 0 && taken.length < 5000, `${taken.length} nodes before the cut`);

    // Meanwhile a row already sent changes, one is deleted, one is added.
    const [changed, gone] = taken.map((id) => id.slice('file_nodes/'.length));
    await standIn.pool.query(`UPDATE file_nodes SET name = 'Renamed' WHERE id = $1`, [changed]);
    await standIn.pool.query('DELETE FROM file_nodes WHERE id = $1', [gone]);
    await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('bulk-added', $1, 'Added', 'file', 0)`, [DEMO_ORG_ID]);

    const resumed = await firstSync(tokens.researcher, rows.at(-1)!.cursor);
    const resumedRows = resumed.filter((m) => m.type === 'rows');
    assert.ok(resumedRows.length > 0);
    assert.ok(
      resumedRows.every((m) => m.resumed === true && typeof m.cursor === 'string'),
      'every rows message goes on the one cut off',
    );
    assert.equal(resumed.at(-1)!.type, 'checkpoint');

    const all = [...rowIds(cut), ...rowIds(resumed)];
    assert.equal(new Set(all).size, all.length, 'no row is sent twice');
    const replica = new Map<string, unknown>();
    apply(replica, [...cut, ...resumed]);
    const whole = new Map<string, unknown>();
    apply(whole, await firstSync(tokens.researcher));
    assert.deepEqual(replica, whole);
    assert.equal((replica.get(`file_nodes/${changed}`) as { name: string }).name, 'Renamed');
    assert.ok(!replica.has(`file_nodes/${gone}`) && replica.has('file_nodes/bulk-added'));
    assert.equal([...replica.keys()].filter((k) => k.startsWith('file_nodes/bulk-')).length, NODES);
  });

  test('a cursor taken at the end of the rows goes on with an empty message before the changes', async () => {
    const full = await firstSync(tokens.researcher);
    const last = full.filter((m) => m.type === 'rows').at(-1)!;
    const again = await firstSync(tokens.researcher, last.cursor);
    assert.equal(again[0].type, 'rows');
    assert.ok(again.filter((m) => m.type === 'rows').every((m) => m.resumed === true));
    assert.deepEqual(rowIds(again), []);
  });

  test('with a cursor that is not its own, altered or too old, a reader gets a new first synchronisation', async () => {
    const [own] = (await cutAfter(tokens.researcher, 1)).filter((m) => m.type === 'rows' && m.cursor).slice(-1);
    const cursor = own.cursor!;
    const [body, mac] = cursor.split('.');
    const fields = JSON.parse(Buffer.from(body, 'base64url').toString());
    const altered = (index: number, value: unknown) => {
      const copy = [...fields];
      copy[index] = value;
      return `${Buffer.from(JSON.stringify(copy)).toString('base64url')}.${mac}`;
    };
    // A user whose role changed after the cut sees other rows than those already sent.
    const mover = await addUser(standIn, 'mover@demo.test', 'mover-pass', DEMO_ORG_ID, 'researcher');
    const moverToken = (await signIn(standIn, 'mover@demo.test', 'mover-pass')).access_token;
    const moverCut = (await cutAfter(moverToken, 1)).filter((m) => m.type === 'rows').at(-1)!;
    await standIn.pool.query(`UPDATE user_profiles SET user_role = 'viewer' WHERE id = $1`, [mover]);
    const moved = await firstSync(moverToken, moverCut.cursor);
    assert.ok(
      moved.every((m) => m.resumed === undefined),
      'no message after a change of role is marked',
    );

    const fresh = rowIds(await firstSync(tokens.researcher));
    // the token, the cursor, what the case is
    const cases: [string, unknown, string][] = [
      [tokens.viewer, cursor, "another user's of the same organisation"],
      [tokens.outsider, cursor, "a user's of another organisation"],
      [tokens.researcher, 'not a cursor', 'no cursor at all'],
      [tokens.researcher, { table: 'file_nodes' }, 'an object'],
      [tokens.researcher, altered(2, 'admin'), 'one naming another role'],
      [tokens.researcher, altered(4, 'file_nodes; DROP TABLE file_nodes'), 'one naming another table'],
      [tokens.researcher, altered(5, 'bulk-011999'), 'one moved on'],
      [tokens.researcher, `${body}.${Buffer.alloc(32).toString('base64url')}`, 'one with another signature'],
    ];
    for (const [token, resume, what] of cases) {
      const stream = await openStream(standIn.syncUrls[1], token, null, resume as string);
      const first = (await within(30_000, what, stream.next())) as Message;
      stream.stop();
      assert.equal(first.type, 'rows', what);
      assert.equal(first.resumed, undefined, what);
      if (token === tokens.researcher) assert.equal(`${first.changes![0].table}/${first.changes![0].id}`, fresh[0], what);
    }

    // A log compacted past the synchronisation's start no longer holds the changes made since.
    await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('bulk-later', $1, 'Later', 'file', 0)`, [DEMO_ORG_ID]);
    await standIn.pool.query('UPDATE ps_log_state SET horizon = (SELECT max(seq) FROM ps_change_log)');
    const stale = await firstSync(tokens.researcher, cursor);
    assert.ok(
      stale.every((m) => m.resumed === undefined),
      'no message of a stale cursor is marked',
    );
    assert.deepEqual(rowIds(stale), [...fresh, 'file_nodes/bulk-later'].sort(byTable(fresh)));
  });
});
