// Sessions end on sign-out, password change, reset and account deletion; mailed links work once;
// sign-up and sign-in cannot be used to lock an address out or to guess passwords quickly.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { PASSWORD_RULE } from '../../web/src/auth/signUpValidity.ts';
import { DEMO_ORG_ID, addUser, call, mails, signIn, startStandIn, type Session, type StandIn } from './support/standIn.ts';

let standIn: StandIn;

before(async () => {
  standIn = await startStandIn('sessions');
});
after(() => standIn?.stop());

/** What a session's tokens still open: the table interface, the user record, a refresh and a sync stream. */
async function reach(session: Session) {
  const table = await call(standIn, 'GET', '/rest/v1/organizations?select=id', { token: session.access_token });
  const user = await call(standIn, 'GET', '/auth/v1/user', { token: session.access_token });
  const stream = await fetch(`${standIn.syncUrls[0]}/sync/stream`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${session.access_token}` },
    body: JSON.stringify({ position: null }),
  });
  await stream.body?.cancel();
  const refresh = await call(standIn, 'POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: session.refresh_token } });
  return { table: table.status, user: user.status, stream: stream.status, refresh: refresh.status };
}
const OPEN = { table: 200, user: 200, stream: 200, refresh: 200 };
const ENDED = { table: 401, user: 403, stream: 401, refresh: 400 };

const form = (fields: Record<string, string>) => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams(fields).toString(),
  redirect: 'manual' as const,
});

describe('sessions end', () => {
  test('on sign-out, for the access token as well as the refresh token', async () => {
    await addUser(standIn, 'leaving@demo.test', 'leaving-pass', DEMO_ORG_ID, 'researcher');
    const session = await signIn(standIn, 'leaving@demo.test', 'leaving-pass');
    assert.equal((await call(standIn, 'POST', '/auth/v1/logout?scope=local', { token: session.access_token })).status, 204);
    assert.deepEqual(await reach(session), ENDED);
  });

  test('on a password change, for every other session of the user', async () => {
    await addUser(standIn, 'changer@demo.test', 'changer-pass', DEMO_ORG_ID, 'researcher');
    const here = await signIn(standIn, 'changer@demo.test', 'changer-pass');
    const elsewhere = await signIn(standIn, 'changer@demo.test', 'changer-pass');
    const changed = await call(standIn, 'PUT', '/auth/v1/user', { token: here.access_token, body: { password: 'Changed-pass1' } });
    assert.equal(changed.status, 200);
    assert.deepEqual(await reach(elsewhere), ENDED);
    assert.deepEqual(await reach(here), OPEN);
    await assert.rejects(signIn(standIn, 'changer@demo.test', 'changer-pass'));
    await signIn(standIn, 'changer@demo.test', 'Changed-pass1');
  });

  test('when the account is deleted', async () => {
    const id = await addUser(standIn, 'deleted@demo.test', 'deleted-pass', DEMO_ORG_ID, 'lead');
    const session = await signIn(standIn, 'deleted@demo.test', 'deleted-pass');
    await standIn.pool.query('DELETE FROM auth.users WHERE id = $1', [id]);
    const { table, refresh } = await reach(session);
    assert.deepEqual({ table, refresh }, { table: 401, refresh: 400 });
  });

  test('on a reset through the mailed link, whose page sets the new password; older and used links are void', async () => {
    await addUser(standIn, 'forgetful@demo.test', 'forgotten-pass', DEMO_ORG_ID, 'viewer');
    const session = await signIn(standIn, 'forgetful@demo.test', 'forgotten-pass');
    for (let i = 0; i < 2; i++) assert.equal((await call(standIn, 'POST', '/auth/v1/recover', { body: { email: 'Forgetful@demo.test' } })).status, 200);
    const [older, newer] = (await mails(standIn)).filter((m) => m.to === 'forgetful@demo.test' && m.kind === 'recovery');
    assert.ok(newer.link.startsWith(`${standIn.apiUrl}/auth/v1/verify?`));

    const stale = await fetch(older.link);
    assert.equal(stale.status, 400);
    assert.match(await stale.text(), /Link expired/);
    const page = await fetch(newer.link);
    assert.equal(page.status, 200);
    const html = await page.text();
    assert.match(html, /<form method="post" action="\/auth\/v1\/reset-password">/);
    assert.equal(page.headers.get('content-security-policy')?.includes("default-src 'none'"), true);

    const action = `${standIn.apiUrl}/auth/v1/reset-password`;
    const short = await fetch(action, form({ token: newer.token, password: 'abc', confirmation: 'abc' }));
    assert.equal(short.status, 422);
    assert.match(await short.text(), /at least 8 characters and contain uppercase, lowercase, and numbers/);
    const set = await fetch(action, form({ token: newer.token, password: 'Remembered-pass1', confirmation: 'Remembered-pass1' }));
    assert.equal(set.status, 303);
    const done = await fetch(new URL(set.headers.get('location')!, standIn.apiUrl));
    assert.match(await done.text(), /Password changed.*return to Brinewell/s);

    assert.deepEqual(await reach(session), ENDED);
    const again = await fetch(action, form({ token: newer.token, password: 'Hijacked-pass1', confirmation: 'Hijacked-pass1' }));
    assert.match(await again.text(), /Link expired/);
    await signIn(standIn, 'forgetful@demo.test', 'Remembered-pass1');
  });
});

describe('sign-up', () => {
  test('an address left unconfirmed past its link is taken back by a new sign-up, in any letter case', async () => {
    const first = await call(standIn, 'POST', '/auth/v1/signup', { body: { email: 'Late@Field.test', password: 'Squatter-pass1' } });
    assert.equal(first.status, 200);
    await standIn.pool.query(`UPDATE auth.one_time_tokens SET created_at = now() - interval '25 hours'`);
    const [squatted] = (await mails(standIn)).filter((m) => m.to === 'Late@Field.test');
    assert.match((await fetch(squatted.link, { redirect: 'manual' })).headers.get('location')!, /step=expired/);

    const second = await call(standIn, 'POST', '/auth/v1/signup', { body: { email: 'late@field.test', password: 'Owner-pass1' } });
    assert.equal(second.status, 200);
    assert.equal(second.body.id, first.body.id);
    const [mail] = (await mails(standIn)).filter((m) => m.to === 'late@field.test');
    const confirmed = await fetch(mail.link, { redirect: 'manual' });
    assert.equal(confirmed.status, 303);
    const done = await fetch(new URL(confirmed.headers.get('location')!, standIn.apiUrl));
    assert.match(await done.text(), /Address confirmed/);

    await assert.rejects(signIn(standIn, 'late@field.test', 'Squatter-pass1'));
    await signIn(standIn, 'LATE@field.test', 'Owner-pass1');
    const taken = await call(standIn, 'POST', '/auth/v1/signup', { body: { email: 'late@FIELD.test', password: 'Another-pass1' } });
    assert.equal(taken.status, 422);
    assert.equal(taken.body.error_code, 'user_already_exists');
  });

  test('a new password is held to the sign-up form\'s own rule, in its words', async () => {
    for (const password of ['Abc1', 'abcdefgh1', 'ABCDEFGH1', 'Abcdefghi']) {
      const refused = await call(standIn, 'POST', '/auth/v1/signup', { body: { email: 'rule@field.test', password } });
      assert.equal(refused.status, 422, password);
      assert.equal(refused.body.msg, PASSWORD_RULE);
    }
    const accepted = await call(standIn, 'POST', '/auth/v1/signup', { body: { email: 'rule@field.test', password: 'Abcdefg1' } });
    assert.equal(accepted.status, 200);
  });

  test('concurrent sign-ups of one address in different cases make one account', async () => {
    const emails = ['Same@Case.test', 'same@case.test', 'SAME@CASE.TEST', 'same@Case.Test'];
    await Promise.all(emails.map((email) => call(standIn, 'POST', '/auth/v1/signup', { body: { email, password: 'Same-pass1' } })));
    const { rows } = await standIn.pool.query(`SELECT count(*)::int AS n FROM auth.users WHERE lower(email) = 'same@case.test'`);
    assert.equal(rows[0].n, 1);
  });
});

/** A password sign-in sent from a given loopback address. */
function signInFrom(localAddress: string, email: string, password: string): Promise<number> {
  const body = JSON.stringify({ email, password });
  return new Promise((resolve, reject) => {
    const req = request(
      `${standIn.apiUrl}/auth/v1/token?grant_type=password`,
      { method: 'POST', localAddress, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode!));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

describe('password sign-in is rate limited', () => {
  test('per address: after five failures even the right password waits', async () => {
    await addUser(standIn, 'guessed@demo.test', 'right-pass', DEMO_ORG_ID, 'viewer');
    const statuses = [];
    for (let i = 0; i < 5; i++) statuses.push(await signInFrom('127.0.0.3', 'guessed@demo.test', `wrong-${i}`));
    assert.deepEqual(statuses, [400, 400, 400, 400, 400]);
    const limited = await call(standIn, 'POST', '/auth/v1/token?grant_type=password', { body: { email: 'Guessed@demo.test', password: 'right-pass' } });
    assert.equal(limited.status, 429);
    assert.equal(limited.body.error_code, 'over_request_rate_limit');
    assert.ok(Number(limited.headers.get('retry-after')) > 0);
  });

  test('per client: a client that fails across many addresses waits, others do not', async () => {
    await addUser(standIn, 'bystander@demo.test', 'bystander-pass', DEMO_ORG_ID, 'viewer');
    for (let i = 0; i < 20; i++) assert.equal(await signInFrom('127.0.0.2', `nobody-${i}@demo.test`, 'guess'), 400);
    assert.equal(await signInFrom('127.0.0.2', 'bystander@demo.test', 'bystander-pass'), 429);
    assert.equal(await signInFrom('127.0.0.4', 'bystander@demo.test', 'bystander-pass'), 200);
  });
});
