// Row-level security by organisation and role, seen through the table interface.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { getPermissionsForRole } from '../../web/src/state/permissions.ts';
import { DEMO, DEMO_ORG_ID, addUser, call, openStream, signIn, startStandIn, within, type Answer, type StandIn } from './support/standIn.ts';

const OTHER_ORG = '0b6c9d1a-7e2f-4a3b-8c5d-1e2f3a4b5c6d';
let standIn: StandIn;
const tokens: Record<string, string> = {};
const ids: Record<string, string> = {};

const node = (id: string, name = 'Node') => ({ id, org_id: DEMO_ORG_ID, name, type: 'folder', droppable: 0 });
const nameOf = async (id: string) => (await standIn.pool.query('SELECT name FROM file_nodes WHERE id = $1', [id])).rows[0]?.name;
const roleOf = async (id: string) => (await standIn.pool.query('SELECT user_role FROM user_profiles WHERE id = $1', [id])).rows[0]?.user_role;

before(async () => {
  standIn = await startStandIn('access');
  for (const role of ['admin', 'lead', 'researcher', 'viewer']) {
    const session = await signIn(standIn, DEMO(role), standIn.seedPassword);
    tokens[role] = session.access_token;
    ids[role] = session.user.id;
  }
  await standIn.pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Other')`, [OTHER_ORG]);
  ids.outsider = await addUser(standIn, 'admin@other.test', 'outsider-pass', OTHER_ORG, 'admin');
  tokens.outsider = (await signIn(standIn, 'admin@other.test', 'outsider-pass')).access_token;
});
after(() => standIn?.stop());

describe('the role table', () => {
  // role, may insert, may update, may delete
  const table: [string, boolean, boolean, boolean][] = [
    ['viewer', false, false, false],
    ['researcher', true, true, false],
    ['lead', true, true, true],
    ['admin', true, true, true],
  ];
  for (const [role, inserts, updates, deletes] of table) {
    test(`a ${role} ${inserts ? 'inserts' : 'may not insert'}, ${updates ? 'updates' : 'may not update'}, ${deletes ? 'deletes' : 'may not delete'}`, async () => {
      const id = `by-${role}`;
      const insert = await call(standIn, 'POST', '/rest/v1/file_nodes', { token: tokens[role], body: [node(id)] });
      assert.equal(insert.status, inserts ? 201 : 403, JSON.stringify(insert.body));
      if (!inserts) assert.match(insert.body.message, /row-level security/);
      await standIn.pool.query(
        `INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ($1, $2, 'Seeded', 'folder', 0) ON CONFLICT (org_id, id) DO NOTHING`,
        [id, DEMO_ORG_ID],
      );

      await call(standIn, 'PATCH', `/rest/v1/file_nodes?id=eq.${id}`, { token: tokens[role], body: { name: 'Renamed' } });
      assert.equal(await nameOf(id), updates ? 'Renamed' : inserts ? 'Node' : 'Seeded');
      // An upsert over an existing row is an update too.
      await call(standIn, 'POST', '/rest/v1/file_nodes', { token: tokens[role], body: [node(id, 'Upserted')], headers: { Prefer: 'resolution=merge-duplicates' } });
      assert.equal((await nameOf(id)) === 'Upserted', updates);

      await call(standIn, 'DELETE', `/rest/v1/file_nodes?id=eq.${id}`, { token: tokens[role] });
      assert.equal(await nameOf(id), deletes ? undefined : updates ? 'Upserted' : 'Seeded');
    });
  }

  test("every role reads its organisation and writes its own settings, never another user's", async () => {
    const settings = (id: string) => ({
      id,
      taxonomic_starburst_max_rank: 'genus',
      globe_datapoint_poles: 1,
      globe_datapoint_color: '#fff',
      globe_datapoint_diameter: '1',
    });
    const own = await call(standIn, 'POST', '/rest/v1/user_settings', { token: tokens.viewer, body: [settings(ids.viewer)] });
    assert.equal(own.status, 201);
    const others = await call(standIn, 'POST', '/rest/v1/user_settings', { token: tokens.viewer, body: [settings(ids.lead)] });
    assert.equal(others.status, 403);
    const read = await call(standIn, 'GET', '/rest/v1/organizations?select=id', { token: tokens.viewer });
    assert.deepEqual(read.body, [{ id: DEMO_ORG_ID }]);
  });

  test('shared reference tables are read by all and written by no one signed in, admins included', async () => {
    const [location] = (await standIn.pool.query('SELECT id, label FROM sample_locations LIMIT 1')).rows;
    const patch = await call(standIn, 'PATCH', `/rest/v1/sample_locations?id=eq.${location.id}`, { token: tokens.admin, body: { label: 'Moved' } });
    assert.equal(patch.status, 403);
    const insert = await call(standIn, 'POST', '/rest/v1/sample_locations', {
      token: tokens.admin,
      body: [{ label: 'New', lat: 0, long: 0, is_enabled: 1, char_id: 'NEW' }],
    });
    assert.equal(insert.status, 403);
    const remove = await call(standIn, 'DELETE', `/rest/v1/role_permissions?role=eq.viewer`, { token: tokens.admin });
    assert.equal(remove.status, 403);
    assert.equal((await standIn.pool.query('SELECT label FROM sample_locations WHERE id = $1', [location.id])).rows[0].label, location.label);
    const read = await call(standIn, 'GET', '/rest/v1/sample_locations?select=id', { token: tokens.outsider });
    assert.equal(read.body.length, 3);
  });

  test("another organisation's admin reaches none of these rows", async () => {
    await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ('demo-row', $1, 'Demo', 'folder', 0)`, [DEMO_ORG_ID]);
    assert.deepEqual((await call(standIn, 'GET', '/rest/v1/file_nodes?id=eq.demo-row', { token: tokens.outsider })).body, []);
    await call(standIn, 'DELETE', '/rest/v1/file_nodes?id=eq.demo-row', { token: tokens.outsider });
    await call(standIn, 'PATCH', `/rest/v1/user_profiles?id=eq.${ids.viewer}`, { token: tokens.outsider, body: { user_role: 'admin' } });
    assert.equal(await nameOf('demo-row'), 'Demo');
    assert.equal(await roleOf(ids.viewer), 'viewer');
  });
});

describe("the organisation's own rows and the ids of rows", () => {
  // role, may manage the organisation
  const roles: [string, boolean][] = [
    ['viewer', false],
    ['researcher', false],
    ['lead', true],
    ['admin', true],
  ];
  const orgName = async () => (await standIn.pool.query('SELECT name FROM organizations WHERE id = $1', [DEMO_ORG_ID])).rows[0]?.name;

  test('only the roles that manage the organisation write its record and settings, and no one deletes them while it has rows', async () => {
    const before = await orgName();
    for (const [role, manages] of roles) {
      const rename = await call(standIn, 'PATCH', `/rest/v1/organizations?id=eq.${DEMO_ORG_ID}`, { token: tokens[role], body: { name: `Named by ${role}` } });
      assert.equal(rename.status, manages ? 204 : 403, role);
      if (manages) assert.equal(await orgName(), `Named by ${role}`, role);
      else assert.notEqual(await orgName(), `Named by ${role}`, role);
      await standIn.pool.query('DELETE FROM organization_settings WHERE id = $1', [DEMO_ORG_ID]);
      const settings = await call(standIn, 'POST', '/rest/v1/organization_settings', { token: tokens[role], body: [{ id: DEMO_ORG_ID }] });
      assert.equal(settings.status, manages ? 201 : 403, role);

      const remove = await call(standIn, 'DELETE', `/rest/v1/organizations?id=eq.${DEMO_ORG_ID}`, { token: tokens[role] });
      assert.equal(remove.status, manages ? 409 : 204, role);
      if (manages) assert.match(remove.body.message, /the organisation still has rows in table/, role);
      assert.ok(await orgName(), role);
    }
    await standIn.pool.query('UPDATE organizations SET name = $2 WHERE id = $1', [DEMO_ORG_ID, before]);
    // Once nothing of an organisation is left, its record goes.
    const empty = '7a0e5b1c-2d3f-4e5a-9b6c-7d8e9f0a1b2c';
    await standIn.pool.query(`INSERT INTO organizations (id, name) VALUES ($1, 'Empty')`, [empty]);
    assert.equal((await standIn.pool.query('DELETE FROM organizations WHERE id = $1', [empty])).rowCount, 1);
  });

  test("an update that changes a row's id is refused for every role, and the row stays", async () => {
    for (const [role] of roles) {
      const id = `keeps-id-${role}`;
      await standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ($1, $2, 'Kept', 'folder', 0)`, [id, DEMO_ORG_ID]);
      const moved = await call(standIn, 'PATCH', `/rest/v1/file_nodes?id=eq.${id}`, { token: tokens[role], body: { id: `${id}-moved`, name: 'Moved' } });
      assert.equal(moved.status, 403, role);
      assert.equal(await nameOf(id), 'Kept', role);
      assert.equal(await nameOf(`${id}-moved`), undefined, role);
    }
    // Naming the id it has already is no change of it.
    const same = await call(standIn, 'PATCH', '/rest/v1/file_nodes?id=eq.keeps-id-researcher', {
      token: tokens.researcher,
      body: { id: 'keeps-id-researcher', name: 'Same' },
    });
    assert.equal(same.status, 204);
    assert.equal(await nameOf('keeps-id-researcher'), 'Same');
    const own = await call(standIn, 'PATCH', `/rest/v1/user_profiles?id=eq.${ids.researcher}`, { token: tokens.lead, body: { id: 'someone-else' } });
    assert.equal(own.status, 403);
    assert.equal(await roleOf(ids.researcher), 'researcher');
  });
});

describe('ids of other organisations', () => {
  const theirs = (id: string) =>
    standIn.pool.query(`INSERT INTO file_nodes (id, org_id, name, type, droppable) VALUES ($1, $2, 'Theirs', 'folder', 0)`, [id, OTHER_ORG]);
  /** The name each organisation's row of `id` holds. */
  const namesOf = async (id: string) =>
    Object.fromEntries((await standIn.pool.query('SELECT org_id, name FROM file_nodes WHERE id = $1', [id])).rows.map((r) => [r.org_id, r.name]));
  /** An answer without what differs between any two writes: the ids and the times of writing. */
  const shape = (answer: Answer) => ({
    status: answer.status,
    type: answer.headers.get('content-type'),
    body: Array.isArray(answer.body) ? answer.body.map(({ id, created_at, updated_at, ...rest }) => rest) : answer.body,
  });
  const write = (token: string, record: object, prefer = '', query = '') =>
    call(standIn, 'POST', `/rest/v1/file_nodes${query}`, { token, body: [record], headers: prefer ? { Prefer: prefer } : {} });

  test("an id in use in another organisation is stored in the writer's own, answered as a fresh id is", async () => {
    // Prefer, and the query (a conflict named on id as a client may name it)
    const ways: [string, string][] = [
      ['', ''],
      ['resolution=merge-duplicates', ''],
      ['resolution=merge-duplicates', '?on_conflict=id'],
      ['resolution=ignore-duplicates', '?on_conflict=id'],
      ['return=representation', ''],
      ['resolution=merge-duplicates,return=representation', '?columns=id,org_id,name,type,droppable'],
    ];
    for (const [i, [prefer, query]] of ways.entries()) {
      const how = `${prefer} ${query}`;
      await theirs(`elsewhere-${i}`);
      const used = await write(tokens.researcher, node(`elsewhere-${i}`, 'Probe'), prefer, query);
      const fresh = await write(tokens.researcher, node(`fresh-${i}`, 'Probe'), prefer, query);
      assert.equal(used.status, 201, `${how}: ${JSON.stringify(used.body)}`);
      assert.deepEqual(shape(used), shape(fresh), how);
      assert.deepEqual(await namesOf(`elsewhere-${i}`), { [OTHER_ORG]: 'Theirs', [DEMO_ORG_ID]: 'Probe' }, how);
    }
    // A plain insert of an id the organisation itself uses is still a duplicate, wherever else it is in use.
    const again = await write(tokens.researcher, node('elsewhere-0', 'Again'));
    assert.deepEqual([again.status, again.body.code], [409, '23505']);
    // A viewer writes nothing, whatever the id.
    for (const id of ['elsewhere-0', 'fresh-by-viewer']) {
      const refused = await write(tokens.viewer, node(id));
      assert.deepEqual([refused.status, refused.body.message], [403, 'new row violates row-level security policy for table "file_nodes"']);
    }
  });

  test("writes and reads of an id both organisations use reach only the caller's row", async () => {
    await theirs('both');
    assert.equal((await write(tokens.researcher, node('both', 'Ours'))).status, 201);
    assert.equal((await write(tokens.researcher, node('both', 'Upserted'), 'resolution=merge-duplicates')).status, 201);
    assert.deepEqual(await namesOf('both'), { [OTHER_ORG]: 'Theirs', [DEMO_ORG_ID]: 'Upserted' });
    // A record naming another organisation, or none, is refused, and changes neither row.
    for (const org of [OTHER_ORG, null]) {
      const foreign = await write(tokens.admin, { ...node('both', 'Taken'), org_id: org }, 'resolution=merge-duplicates');
      assert.deepEqual([foreign.status, foreign.body.code], [403, '42501'], String(org));
    }

    const rows = (token: string) => call(standIn, 'GET', '/rest/v1/file_nodes?id=eq.both&select=org_id,name', { token });
    assert.deepEqual((await rows(tokens.viewer)).body, [{ org_id: DEMO_ORG_ID, name: 'Upserted' }]);
    assert.deepEqual((await rows(tokens.outsider)).body, [{ org_id: OTHER_ORG, name: 'Theirs' }]);
    const representation = { Prefer: 'return=representation' };
    const patched = await call(standIn, 'PATCH', '/rest/v1/file_nodes?id=eq.both&select=org_id,name', {
      token: tokens.researcher,
      body: { name: 'Patched' },
      headers: representation,
    });
    assert.deepEqual(patched.body, [{ org_id: DEMO_ORG_ID, name: 'Patched' }]);
    const deleted = await call(standIn, 'DELETE', '/rest/v1/file_nodes?id=in.(both)&select=org_id', { token: tokens.admin, headers: representation });
    assert.deepEqual(deleted.body, [{ org_id: DEMO_ORG_ID }]);
    assert.deepEqual(await namesOf('both'), { [OTHER_ORG]: 'Theirs' });
  });

  test("each organisation's sync stream carries its own row of a shared id and never the other's", async () => {
    await theirs('streamed');
    assert.equal((await write(tokens.admin, node('streamed', 'Ours'))).status, 201);
    const changesFrom = async (stream: Awaited<ReturnType<typeof openStream>>, what: string) => {
      for (;;) {
        const message = await within(5000, what, stream.next());
        if (message.type === 'changes') return message.changes as any[];
      }
    };
    const seen = (messages: any[], id: string) => messages.flatMap((m) => m.changes ?? []).filter((c: { id: string }) => c.id === id);
    const ours = await openStream(standIn.syncUrls[0], tokens.admin, null);
    const others = await openStream(standIn.syncUrls[1], tokens.outsider, null);
    try {
      const first = [await ours.untilCheckpoint(), await others.untilCheckpoint()];
      assert.deepEqual(
        first.map((messages) => seen(messages, 'streamed').map((c: any) => [c.op, c.data.org_id, c.data.name])),
        [[['PUT', DEMO_ORG_ID, 'Ours']], [['PUT', OTHER_ORG, 'Theirs']]],
      );
      // The demo organisation changes and deletes its row; then the other organisation writes a
      // row of its own, which is the first change its stream may carry.
      await call(standIn, 'PATCH', '/rest/v1/file_nodes?id=eq.streamed', { token: tokens.admin, body: { name: 'Renamed' } });
      await call(standIn, 'DELETE', '/rest/v1/file_nodes?id=eq.streamed', { token: tokens.admin });
      assert.equal((await write(tokens.outsider, { ...node('their-marker'), org_id: OTHER_ORG })).status, 201);
      assert.deepEqual(
        (await changesFrom(others, "the other organisation's change")).map((c: { id: string }) => c.id),
        ['their-marker'],
      );
      const changes: any[] = [];
      while (changes.length < 2) changes.push(...(await changesFrom(ours, "the demo organisation's changes")));
      assert.deepEqual(
        changes.map((c) => [c.op, c.id, c.data?.name]),
        [
          ['PUT', 'streamed', 'Renamed'],
          ['DELETE', 'streamed', undefined],
        ],
      );
    } finally {
      ours.stop();
      others.stop();
    }
    assert.deepEqual(await namesOf('streamed'), { [OTHER_ORG]: 'Theirs' });
  });
});

describe('roles', () => {
  test('no user changes their own role or organisation, whatever their role', async () => {
    for (const role of ['viewer', 'researcher', 'lead', 'admin']) {
      await call(standIn, 'PATCH', `/rest/v1/user_profiles?id=eq.${ids[role]}`, { token: tokens[role], body: { user_role: 'admin' } });
      await call(standIn, 'PATCH', `/rest/v1/user_profiles?id=eq.${ids[role]}`, { token: tokens[role], body: { org_id: OTHER_ORG } });
      await call(standIn, 'POST', '/rest/v1/user_roles', {
        token: tokens[role],
        body: [{ id: ids[role], user_id: ids[role], role: 'admin' }],
        headers: { Prefer: 'resolution=merge-duplicates' },
      });
      assert.equal(await roleOf(ids[role]), role);
      assert.equal((await standIn.pool.query('SELECT role FROM user_roles WHERE id = $1', [ids[role]])).rows[0].role, role);
    }
    // The viewer may not demote the admin either.
    await call(standIn, 'PATCH', `/rest/v1/user_profiles?id=eq.${ids.admin}`, { token: tokens.viewer, body: { user_role: 'viewer' } });
    assert.equal(await roleOf(ids.admin), 'admin');
  });

  test("a lead changes another member's role, which counts at once for the tokens already out", async () => {
    const id = await addUser(standIn, 'promoted@demo.brinewell.test', 'promoted-pass', DEMO_ORG_ID, 'researcher');
    const token = (await signIn(standIn, 'promoted@demo.brinewell.test', 'promoted-pass')).access_token;
    assert.equal((await call(standIn, 'POST', '/rest/v1/file_nodes', { token, body: [node('before-demotion')] })).status, 201);

    const demote = await call(standIn, 'PATCH', `/rest/v1/user_profiles?id=eq.${id}`, {
      token: tokens.lead,
      body: { user_role: 'viewer' },
      headers: { Prefer: 'return=representation' },
    });
    assert.deepEqual(
      demote.body.map((r: { user_role: string }) => r.user_role),
      ['viewer'],
    );
    const refused = await call(standIn, 'POST', '/rest/v1/file_nodes', { token, body: [node('after-demotion')] });
    assert.equal(refused.status, 403);
    const mirrored = await call(standIn, 'POST', '/rest/v1/user_roles', { token: tokens.lead, body: [{ id, user_id: id, role: 'viewer' }] });
    assert.equal(mirrored.status, 201);
    const outsider = await call(standIn, 'POST', '/rest/v1/user_roles', { token: tokens.outsider, body: [{ id: `${id}-2`, user_id: id, role: 'admin' }] });
    assert.equal(outsider.status, 403);
    // A lead cannot move a member out of the organisation.
    await call(standIn, 'PATCH', `/rest/v1/user_profiles?id=eq.${id}`, { token: tokens.lead, body: { org_id: OTHER_ORG } });
    assert.equal((await standIn.pool.query('SELECT org_id FROM user_profiles WHERE id = $1', [id])).rows[0].org_id, DEMO_ORG_ID);
  });

  test('each role holds, as seeded, the permissions the page grants it', async () => {
    const { rows } = await standIn.pool.query('SELECT id, role, permission FROM role_permissions ORDER BY role, permission');
    const expected = ['admin', 'lead', 'researcher', 'viewer'].flatMap((role) =>
      (getPermissionsForRole(role) ?? []).map((permission) => ({ id: `${role}:${permission}`, role, permission })),
    );
    const byRoleAndPermission = (a: { role: string; permission: string }, b: { role: string; permission: string }) =>
      a.role === b.role ? (a.permission < b.permission ? -1 : 1) : a.role < b.role ? -1 : 1;
    assert.deepEqual(rows, expected.sort(byRoleAndPermission));
    assert.equal(rows.length, 19);
  });
});

describe('the table interface', () => {
  test('a batch with its columns named is checked as one without', async () => {
    const columns = encodeURIComponent('"id","org_id","name","type","droppable"');
    // the body as sent, the status, the message
    const cases: [string, number, string | null][] = [
      ['[{"id":"named-1","org_id":"' + DEMO_ORG_ID + '","name":"N","type":"folder","droppable":0}]', 201, null],
      ['{"id":"named-2","org_id":"' + DEMO_ORG_ID + '","name":"N","type":"folder","droppable":0}', 201, null],
      ['[]', 201, null],
      ['[{"id":"named-3"', 400, 'The request body is not JSON'],
      ['[1, 2]', 400, 'Every record must be a JSON object'],
      ['[{"id":"named-4","org_id":"' + DEMO_ORG_ID + '","name":null,"type":"folder","droppable":0}]', 400, null],
    ];
    for (const [body, status, message] of cases) {
      for (const named of [true, false]) {
        const response = await fetch(`${standIn.apiUrl}/rest/v1/file_nodes${named ? `?columns=${columns}` : ''}`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${tokens.admin}`, 'Content-Type': 'application/json', Prefer: 'resolution=merge-duplicates' },
          body,
        });
        const answer = await response.text();
        assert.equal(response.status, status, `${body} named=${named}: ${answer}`);
        if (message) assert.equal(JSON.parse(answer).message, message);
      }
    }
    assert.equal((await standIn.pool.query(`SELECT count(*)::int AS n FROM file_nodes WHERE id IN ('named-1', 'named-2')`)).rows[0].n, 2);
  });

  test('an update or a delete asked for some columns answers with those alone, and with the rows it changed only', async () => {
    await call(standIn, 'POST', '/rest/v1/file_nodes', { token: tokens.admin, body: [node('picked-1'), node('picked-2')] });
    const filter = 'id=in.(picked-1,picked-2,picked-missing)';
    const prefer = { Prefer: 'return=representation' };
    const byId = (rows: { id: string }[]) => [...rows].sort((a, b) => a.id.localeCompare(b.id));
    const patch = await call(standIn, 'PATCH', `/rest/v1/file_nodes?${filter}&select=id`, { token: tokens.admin, body: { name: 'Picked' }, headers: prefer });
    assert.equal(patch.status, 200);
    assert.deepEqual(byId(patch.body), [{ id: 'picked-1' }, { id: 'picked-2' }]);
    // A viewer's update changes nothing, and the answer says so.
    const refused = await call(standIn, 'PATCH', `/rest/v1/file_nodes?id=eq.picked-1&select=id`, { token: tokens.viewer, body: { name: 'No' }, headers: prefer });
    assert.ok(refused.status >= 400 || (Array.isArray(refused.body) && refused.body.length === 0), JSON.stringify(refused.body));
    const both = await call(standIn, 'PATCH', `/rest/v1/file_nodes?id=eq.picked-1&select=id,name`, { token: tokens.admin, body: { name: 'Two' }, headers: prefer });
    assert.deepEqual(both.body, [{ id: 'picked-1', name: 'Two' }]);
    const remove = await call(standIn, 'DELETE', `/rest/v1/file_nodes?${filter}&select=id`, { token: tokens.admin, headers: prefer });
    assert.equal(remove.status, 200);
    assert.deepEqual(byId(remove.body), [{ id: 'picked-1' }, { id: 'picked-2' }]);
    const unknown = await call(standIn, 'DELETE', `/rest/v1/file_nodes?id=eq.picked-1&select=nope`, { token: tokens.admin, headers: prefer });
    assert.equal(unknown.status, 400);
    assert.match(unknown.body.message, /Could not find the 'nope' column/);
  });

  test('an update without a filter is refused, as a delete is', async () => {
    for (const method of ['PATCH', 'DELETE']) {
      const answer = await call(standIn, method, '/rest/v1/file_nodes', { token: tokens.admin, body: method === 'PATCH' ? { name: 'All' } : undefined });
      assert.equal(answer.status, 400);
      assert.match(answer.body.message, /requires a WHERE clause/);
    }
    assert.equal((await standIn.pool.query(`SELECT count(*)::int AS n FROM file_nodes WHERE name = 'All'`)).rows[0].n, 0);
  });

  test('order, limit and offset page through rows; an in list keeps quoted commas', async () => {
    const names = ['a, with comma', 'b "quoted"', 'c', 'd', 'e'];
    await call(standIn, 'POST', '/rest/v1/file_nodes', { token: tokens.admin, body: names.map((n, i) => node(`page-${i}`, n)) });
    const page = async (query: string) => (await call(standIn, 'GET', `/rest/v1/file_nodes?select=name&id=like.x${query}`, { token: tokens.admin })).status;
    assert.equal(await page(''), 400); // an unsupported operator is an error, not ignored
    const get = async (query: string) => {
      const answer = await call(standIn, 'GET', `/rest/v1/file_nodes?select=name&${query}`, { token: tokens.admin });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      return answer.body.map((r: { name: string }) => r.name);
    };
    const inList = `id=in.(${names.map((_, i) => `page-${i}`).join(',')})`;
    assert.deepEqual(await get(`${inList}&order=name.desc&limit=2&offset=1`), ['d', 'c']);
    assert.deepEqual(await get(`${inList}&order=name.asc&offset=4`), ['e']);
    const quoted = encodeURIComponent('("a, with comma","b \\"quoted\\"")');
    assert.deepEqual(await get(`name=in.${quoted}&order=name`), ['a, with comma', 'b "quoted"']);
    for (const bad of ['order=nope.asc', 'order=name.sideways', 'limit=-1', 'offset=x']) {
      assert.equal((await call(standIn, 'GET', `/rest/v1/file_nodes?${bad}`, { token: tokens.admin })).status, 400, bad);
    }
  });

  test('one read answers at most 1,000 rows, whatever limit it asks for; the rest is read in pages', async () => {
    await call(standIn, 'POST', '/rest/v1/file_nodes', {
      token: tokens.admin,
      body: Array.from({ length: 1005 }, (_, i) => node(`many-${String(i).padStart(4, '0')}`, 'Many')),
    });
    const ids = async (query: string) => {
      const answer = await call(standIn, 'GET', `/rest/v1/file_nodes?select=id&name=eq.Many&order=id.asc${query}`, { token: tokens.admin });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      return answer.body.map((r: { id: string }) => r.id);
    };
    for (const query of ['', '&limit=5000', '&offset=0&limit=1000']) assert.equal((await ids(query)).length, 1000, query);
    assert.deepEqual(await ids('&offset=1000&limit=1000'), ['many-1000', 'many-1001', 'many-1002', 'many-1003', 'many-1004']);
    assert.deepEqual(await ids('&offset=998&limit=3'), ['many-0998', 'many-0999', 'many-1000']);
    // a read can go on after the last id of the answer before, in the same order
    assert.deepEqual(await ids('&id=gt.many-0999&limit=3'), ['many-1000', 'many-1001', 'many-1002']);
    assert.deepEqual(await ids('&id=gt.many-1004'), []);
  });
});
