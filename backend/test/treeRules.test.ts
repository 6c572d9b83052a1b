// The tree stays a tree on the backend: a parent that names no node of the organisation is
// refused, and so is a folder's deletion while it holds nodes, in whichever order a move into the
// folder and its deletion arrive; a folder deleted with its whole subtree in one request goes.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { DEMO, DEMO_ORG_ID, call, signIn, startStandIn, type StandIn } from './support/standIn.ts';

let standIn: StandIn;
let lead: string;
let researcher: string;

before(async () => {
  standIn = await startStandIn('tree-rules');
  lead = (await signIn(standIn, DEMO('lead'), standIn.seedPassword)).access_token;
  researcher = (await signIn(standIn, DEMO('researcher'), standIn.seedPassword)).access_token;
});
after(() => standIn?.stop());
beforeEach(async () => {
  await standIn.pool.query('DELETE FROM file_nodes WHERE org_id = $1', [DEMO_ORG_ID]);
});

const node = (id: string, parent_id: string | null = null, type = 'folder') => ({
  id,
  org_id: DEMO_ORG_ID,
  name: id,
  parent_id,
  type,
  created_at: '2024-01-01',
  updated_at: '2024-01-01',
  version: 1,
  droppable: 0,
});
const upsert = (token: string, rows: object[]) =>
  call(standIn, 'POST', '/rest/v1/file_nodes', { token, body: rows, headers: { Prefer: 'resolution=merge-duplicates' } });
const move = (token: string, id: string, parent_id: string | null) =>
  call(standIn, 'PATCH', `/rest/v1/file_nodes?id=eq.${id}`, { token, body: { parent_id }, headers: { Prefer: 'return=representation' } });
const remove = (token: string, ids: string[]) =>
  call(standIn, 'DELETE', `/rest/v1/file_nodes?id=in.(${ids.join(',')})`, { token, headers: { Prefer: 'return=representation' } });
const stored = async () =>
  (await standIn.pool.query<{ id: string; parent_id: string | null }>('SELECT id, parent_id FROM file_nodes WHERE org_id = $1 ORDER BY id', [DEMO_ORG_ID])).rows;

test('a node whose parent names no node of the organisation is refused, by insert and by move', async () => {
  const inserted = await upsert(researcher, [node('event', 'nowhere', 'sampleGroup')]);
  assert.equal(inserted.status, 409);
  assert.equal(inserted.body.message, 'The parent folder of the node does not exist');
  assert.deepEqual(await stored(), []);
  assert.equal((await upsert(researcher, [node('event', null, 'sampleGroup')])).status, 201);
  const moved = await move(researcher, 'event', 'nowhere');
  assert.equal(moved.status, 409);
  assert.deepEqual(await stored(), [{ id: 'event', parent_id: null }]);
  // a folder and its nodes in one request, nodes first, is whole
  assert.equal((await upsert(researcher, [node('inner', 'outer'), node('outer')])).status, 201);
  assert.equal((await move(researcher, 'event', 'inner')).status, 200);
});

test('a move and the deletion of its folder, in both orders: no node is left without its parent', async () => {
  // The move first: the folder now holds the event, and its deletion is refused.
  await upsert(lead, [node('folder'), node('event', null, 'sampleGroup')]);
  assert.equal((await move(researcher, 'event', 'folder')).status, 200);
  const refused = await remove(lead, ['folder']);
  assert.equal(refused.status, 409);
  assert.equal(refused.body.message, 'The folder still holds nodes: move or delete them first');
  assert.deepEqual(await stored(), [
    { id: 'event', parent_id: 'folder' },
    { id: 'folder', parent_id: null },
  ]);
  // The deletion first: the move into the folder that has gone is refused.
  await move(researcher, 'event', null);
  assert.equal((await remove(lead, ['folder'])).status, 200);
  assert.equal((await move(researcher, 'event', 'folder')).status, 409);
  assert.deepEqual(await stored(), [{ id: 'event', parent_id: null }]);
});

test('a folder deleted with its whole subtree in one request goes', async () => {
  await upsert(lead, [node('top'), node('middle', 'top'), node('leaf', 'middle', 'sampleGroup')]);
  const deleted = await remove(lead, ['top', 'middle', 'leaf']);
  assert.equal(deleted.status, 200);
  assert.deepEqual(await stored(), []);
});
