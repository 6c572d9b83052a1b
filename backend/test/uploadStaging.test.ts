// An upload of one local transaction in several requests lands whole or not at all: committed
// by ps_commit_upload, rolled back by a failed request or by an uploader that goes quiet, and
// never seen by anyone before its commit.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DEMO, DEMO_ORG_ID, call, signIn, startStandIn, type StandIn } from './support/standIn.ts';

let standIn: StandIn;
let lead: string;
let researcher: string;

before(async () => {
  standIn = await startStandIn('upload-staging', { BACKEND_UPLOAD_IDLE_SECONDS: '1' });
  lead = (await signIn(standIn, DEMO('lead'), standIn.seedPassword)).access_token;
  researcher = (await signIn(standIn, DEMO('researcher'), standIn.seedPassword)).access_token;
});
after(() => standIn?.stop());

const node = (id: string, name: string | null = id) => ({
  id,
  org_id: DEMO_ORG_ID,
  name,
  parent_id: null,
  type: 'folder',
  created_at: '2024-01-01',
  updated_at: '2024-01-01',
  version: 1,
  droppable: 0,
});
const staged = (token: string, key: string, rows: object[]) =>
  call(standIn, 'POST', '/rest/v1/file_nodes', { token, body: rows, headers: { Prefer: 'resolution=merge-duplicates', 'X-Upload-Transaction': key } });
const commit = (token: string, key: string) => call(standIn, 'POST', '/rest/v1/rpc/ps_commit_upload', { token, body: { transaction: key } });
const stored = async (prefix: string) =>
  (await standIn.pool.query<{ id: string }>('SELECT id FROM file_nodes WHERE id LIKE $1 ORDER BY id', [`${prefix}%`])).rows.map((r) => r.id);

test('requests of one key land together at the commit, and no one sees them before', async () => {
  assert.equal((await staged(researcher, 'tx-whole', [node('whole-1'), node('whole-2')])).status, 201);
  assert.equal((await staged(researcher, 'tx-whole', [node('whole-3')])).status, 201);
  // within the transaction its rows are there; outside it, not yet
  const inside = await call(standIn, 'GET', '/rest/v1/file_nodes?id=in.(whole-1,whole-3)&select=id', {
    token: researcher,
    headers: { 'X-Upload-Transaction': 'tx-whole' },
  });
  assert.equal(inside.body.length, 2);
  assert.deepEqual(await stored('whole-'), []);
  // another session cannot add to it nor commit it
  assert.equal((await staged(lead, 'tx-whole', [node('whole-4')])).status, 409);
  assert.equal((await commit(lead, 'tx-whole')).status, 409);
  assert.equal((await commit(researcher, 'tx-whole')).status, 200);
  assert.deepEqual(await stored('whole-'), ['whole-1', 'whole-2', 'whole-3']);
  // a commit is once
  assert.equal((await commit(researcher, 'tx-whole')).status, 409);
});

test('a failed request rolls back what came before it, and the key is spent', async () => {
  assert.equal((await staged(researcher, 'tx-fails', [node('fails-1')])).status, 201);
  const refused = await staged(researcher, 'tx-fails', [node('fails-2', null)]);
  assert.equal(refused.status, 400);
  assert.match(refused.body.message, /null value in column "name"/);
  assert.equal((await commit(researcher, 'tx-fails')).status, 409);
  assert.deepEqual(await stored('fails-'), []);
});

test('an uploader that goes quiet leaves nothing, and the organisation writes on', async () => {
  assert.equal((await staged(researcher, 'tx-quiet', [node('quiet-1')])).status, 201);
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal((await commit(researcher, 'tx-quiet')).status, 409);
  // its key never begins a transaction again, whatever arrives late
  assert.equal((await staged(researcher, 'tx-quiet', [node('quiet-2')])).status, 409);
  assert.deepEqual(await stored('quiet-'), []);
  const own = await call(standIn, 'POST', '/rest/v1/file_nodes', { token: lead, body: [node('quiet-other')], headers: { Prefer: 'resolution=merge-duplicates' } });
  assert.equal(own.status, 201);
  assert.deepEqual(await stored('quiet-'), ['quiet-other']);
});

test('a key that is no key, and a caller signed in as nobody, are refused', async () => {
  assert.equal((await staged(researcher, 'bad key!', [node('bad-1')])).status, 400);
  assert.equal((await call(standIn, 'POST', '/rest/v1/file_nodes', { body: [node('bad-2')], headers: { 'X-Upload-Transaction': 'tx-anon' } })).status, 401);
  assert.deepEqual(await stored('bad-'), []);
});
