// A user's sync stream follows the user's membership as it is now, not as the token says: a
// member added to an organisation after a first synchronisation gets its rows without a new token.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DEMO, DEMO_ORG_ID, addUser, call, openStream, signIn, startStandIn, within, type StandIn } from './support/standIn.ts';

let standIn: StandIn;

before(async () => {
  standIn = await startStandIn('membership');
});
after(() => standIn?.stop());

const idsOf = (messages: { changes?: { id: string }[] }[]) => messages.flatMap((m) => m.changes ?? []).map((c) => c.id);

/** Reads the stream to its end (the server closes it) and returns what came. */
async function untilEnd(stream: Awaited<ReturnType<typeof openStream>>) {
  const seen = [];
  for (let m = await stream.next(); m; m = await stream.next()) seen.push(m);
  return seen;
}

describe('a change of membership', () => {
  test('after a first synchronisation ends the stream, and the same token then gets the new organisation whole', async () => {
    const admin = (await signIn(standIn, DEMO('admin'), standIn.seedPassword)).access_token;
    await call(standIn, 'POST', '/rest/v1/file_nodes', {
      token: admin,
      body: [{ id: 'made-before-joining', org_id: DEMO_ORG_ID, name: 'Old', type: 'folder', droppable: 0 }],
    });
    const id = await addUser(standIn, 'joiner@demo.test', 'joiner-pass', null, 'researcher');
    const token = (await signIn(standIn, 'joiner@demo.test', 'joiner-pass')).access_token;
    const first = await openStream(standIn.syncUrls[0], token, null);
    const checkpoint = (await first.untilCheckpoint()).at(-1);

    await standIn.pool.query('UPDATE user_profiles SET org_id = $2 WHERE id = $1', [id, DEMO_ORG_ID]);
    const rest = await within(10_000, 'the end of the stream', untilEnd(first));
    assert.ok(!idsOf(rest).includes('made-before-joining'), 'no part of the new organisation comes on the old stream');

    // The client reconnects with its position and the token it has, whose claims name no organisation.
    const next = await openStream(standIn.syncUrls[1], token, checkpoint.position);
    const messages = await within(10_000, 'a first synchronisation', next.untilCheckpoint());
    next.stop();
    assert.equal(messages[0].type, 'rows');
    assert.ok(idsOf(messages).includes('made-before-joining'));
    // A reader that is current resumes with changes only.
    const current = await openStream(standIn.syncUrls[0], token, messages.at(-1).position);
    await call(standIn, 'POST', '/rest/v1/file_nodes', {
      token: admin,
      body: [{ id: 'made-after-joining', org_id: DEMO_ORG_ID, name: 'New', type: 'folder', droppable: 0 }],
    });
    const resumed = await within(10_000, 'the change', current.next());
    current.stop();
    assert.equal(resumed.type, 'changes');
    assert.deepEqual(idsOf([resumed]), ['made-after-joining']);
  });

  test('out of an organisation leaves none of its rows with the reader', async () => {
    const id = await addUser(standIn, 'leaver@demo.test', 'leaver-pass', DEMO_ORG_ID, 'researcher');
    const token = (await signIn(standIn, 'leaver@demo.test', 'leaver-pass')).access_token;
    const first = await openStream(standIn.syncUrls[0], token, null);
    const checkpoint = (await first.untilCheckpoint()).at(-1);
    await standIn.pool.query('UPDATE user_profiles SET org_id = NULL WHERE id = $1', [id]);
    await within(10_000, 'the end of the stream', untilEnd(first));
    const next = await openStream(standIn.syncUrls[0], token, checkpoint.position);
    const messages = await within(10_000, 'a first synchronisation', next.untilCheckpoint());
    next.stop();
    // A new first synchronisation replaces the local rows with what the user may see now.
    assert.equal(messages[0].type, 'rows');
    assert.ok(!idsOf(messages).includes('made-before-joining'));
  });
});
