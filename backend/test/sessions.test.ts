// Sessions end on sign-out, password change, reset and account deletion; mailed links work once;
// sign-up and sign-in cannot be used to lock an address out or to guess passwords quickly.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { PASSWORD_RULE } from '../../web/src/auth/signUpValidity.ts';
import { DEMO_ORG_ID, addUser, call, mails, signIn, startStandIn, until, type Session, type StandIn } from './support/standIn.ts';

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

  test('when a refresh token is used again after its refresh, for every token of the session', async () => {
    // A copy of the refresh token is used first; the owner's use of the same token ends the session,
    // the copy's new tokens included. Another session of the user stands.
    await addUser(standIn, 'copied@demo.test', 'copied-pass', DEMO_ORG_ID, 'researcher');
    const owner = await signIn(standIn, 'copied@demo.test', 'copied-pass');
    const elsewhere = await signIn(standIn, 'copied@demo.test', 'copied-pass');
    const copy = await call(standIn, 'POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: owner.refresh_token } });
    assert.equal(copy.status, 200);
    const reused = await call(standIn, 'POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: owner.refresh_token } });
    assert.equal(reused.status, 400);
    assert.equal(reused.body.error_code, 'refresh_token_not_found');
    assert.deepEqual(await reach(copy.body), ENDED);
    assert.deepEqual(await reach(owner), ENDED);
    assert.deepEqual(await reach(elsewhere), OPEN);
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
  });

  test("a repeated sign-up of an unconfirmed address sets no password: a link confirms the first sign-up's, or asks on its page", async () => {
    // Whoever signs up first, the stranger's password is never set by a link the owner opens: the
    // first sign-up's link confirms the first password, and a later sign-up with another password
    // gets a link whose page asks for the password. Using one link voids the others.
    for (const [name, order] of [
      ['owner first', ['owner', 'stranger']],
      ['stranger first', ['stranger', 'owner']],
    ] as const) {
      const email = `contested-${order[0]}@field.test`;
      const mailOf: Record<string, { link: string; token: string; text: string }> = {};
      for (const who of order) {
        const answer = await call(standIn, 'POST', '/auth/v1/signup', { body: { email, password: `Pass-${who}1` } });
        assert.equal(answer.status, 200, name);
        mailOf[who] = (await mails(standIn)).filter((m) => m.to === email).at(-1)!;
      }
      const [first, later] = order.map((who) => mailOf[who]);
      assert.notEqual(first.text, later.text, name);
      for (const mail of [first, later]) assert.match(mail.text, /If you did not ask for this mail, ignore it/, name);
      await assert.rejects(signIn(standIn, email, 'Pass-stranger1'), name);

      if (order[0] === 'owner') {
        assert.match((await fetch(mailOf.owner.link, { redirect: 'manual' })).headers.get('location')!, /step=confirmed/, name);
      } else {
        // The later link's page asks for the password; the link alone confirms nothing.
        const verified = await call(standIn, 'POST', '/auth/v1/verify', { body: { token_hash: mailOf.owner.token, type: 'signup' } });
        assert.equal(verified.status, 403, name);
        const page = await fetch(mailOf.owner.link);
        assert.equal(page.status, 200, name);
        assert.match(await page.text(), /<form method="post" action="\/auth\/v1\/confirm-signup">/, name);
        const action = `${standIn.apiUrl}/auth/v1/confirm-signup`;
        const differs = await fetch(action, form({ token: mailOf.owner.token, password: 'Pass-owner1', confirmation: 'Pass-owner2' }));
        assert.equal(differs.status, 422, name);
        const set = await fetch(action, form({ token: mailOf.owner.token, password: 'Pass-owner1', confirmation: 'Pass-owner1' }));
        assert.match(set.headers.get('location')!, /step=confirmed/, name);
      }
      assert.match((await fetch(mailOf.stranger.link, { redirect: 'manual' })).headers.get('location')!, /step=expired/, name);
      await signIn(standIn, email, 'Pass-owner1');
      await assert.rejects(signIn(standIn, email, 'Pass-stranger1'), name);
    }
  });

  test('a sign-up repeated with the same password gets a link that confirms it at once', async () => {
    const email = 'twice@field.test';
    for (let i = 0; i < 2; i++) assert.equal((await call(standIn, 'POST', '/auth/v1/signup', { body: { email, password: 'Twice-pass1' } })).status, 200);
    const [, second] = (await mails(standIn)).filter((m) => m.to === email);
    assert.match((await fetch(second.link, { redirect: 'manual' })).headers.get('location')!, /step=confirmed/);
    await signIn(standIn, email, 'Twice-pass1');
  });

  test('a sign-up of a confirmed address is answered as a new one and changes nothing', async () => {
    const id = await addUser(standIn, 'settled@field.test', 'settled-pass', DEMO_ORG_ID, 'viewer');
    const mailsBefore = (await mails(standIn)).length;
    const taken = await call(standIn, 'POST', '/auth/v1/signup', { body: { email: 'Settled@field.test', password: 'Another-pass1' } });
    const fresh = await call(standIn, 'POST', '/auth/v1/signup', { body: { email: 'unsettled@field.test', password: 'Another-pass1' } });
    assert.equal(taken.status, fresh.status);
    assert.deepEqual(Object.keys(taken.body).sort(), Object.keys(fresh.body).sort());
    assert.notEqual(taken.body.id, id);
    assert.equal((await mails(standIn)).length, mailsBefore + 1);
    await signIn(standIn, 'settled@field.test', 'settled-pass');
    await assert.rejects(signIn(standIn, 'settled@field.test', 'Another-pass1'));
  });

  test("a new password is held to the sign-up form's own rule, in its words", async () => {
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

/** A password sign-in sent from a given loopback address (and client program): its status and Retry-After. */
function signInFrom(localAddress: string, email: string, password: string, userAgent = 'node'): Promise<{ status: number; retryAfter: number }> {
  const body = JSON.stringify({ email, password });
  return new Promise((resolve, reject) => {
    const req = request(
      `${standIn.apiUrl}/auth/v1/token?grant_type=password`,
      { method: 'POST', localAddress, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'User-Agent': userAgent } },
      (res) => {
        res.resume();
        res.on('end', () => resolve({ status: res.statusCode!, retryAfter: Number(res.headers['retry-after'] ?? 0) }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}
const statusFrom = async (localAddress: string, email: string, password: string, userAgent?: string) =>
  (await signInFrom(localAddress, email, password, userAgent)).status;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('password guessing is slowed down, never locked', () => {
  test('one client at one address: three free attempts, then each waits twice as long as the last', async () => {
    await addUser(standIn, 'guessed@demo.test', 'right-pass', DEMO_ORG_ID, 'viewer');
    const answers = [];
    for (let i = 0; i < 3; i++) answers.push(await signInFrom('127.0.0.3', 'guessed@demo.test', `wrong-${i}`));
    assert.deepEqual(
      answers.map((a) => a.status),
      [400, 400, 400],
    );
    const waits = [];
    for (let i = 0; i < 2; i++) {
      const limited = await signInFrom('127.0.0.3', 'Guessed@demo.test', 'right-pass');
      assert.equal(limited.status, 429);
      waits.push(limited.retryAfter);
      await sleep(limited.retryAfter * 1000 + 50);
      assert.equal(await statusFrom('127.0.0.3', 'guessed@demo.test', 'wrong-again'), 400);
    }
    assert.deepEqual(waits, [1, 2]);
    // After its wait the owner's right password goes through and starts the count afresh.
    await sleep((await signInFrom('127.0.0.3', 'guessed@demo.test', 'right-pass')).retryAfter * 1000 + 50);
    assert.equal(await statusFrom('127.0.0.3', 'guessed@demo.test', 'right-pass'), 200);
    assert.equal(await statusFrom('127.0.0.3', 'guessed@demo.test', 'wrong-after'), 400);
  });

  test('strangers guessing at an address from many clients do not stop its owner', async () => {
    await addUser(standIn, 'owner@demo.test', 'owner-pass', DEMO_ORG_ID, 'viewer');
    assert.equal(await statusFrom('127.0.1.1', 'owner@demo.test', 'owner-pass'), 200);
    const guesses = [];
    for (let c = 2; c <= 7; c++) for (let i = 0; i < 3; i++) guesses.push(await statusFrom(`127.0.1.${c}`, 'owner@demo.test', `guess-${c}-${i}`));
    // Ten are free at one address, whoever sends them; the rest are slowed down.
    assert.deepEqual(guesses, [...Array(10).fill(400), ...Array(8).fill(429)]);
    // The owner's client signs in at once; a client new to the address waits (a minute at most).
    assert.equal(await statusFrom('127.0.1.1', 'owner@demo.test', 'owner-pass'), 200);
    const newcomer = await signInFrom('127.0.1.8', 'owner@demo.test', 'owner-pass');
    assert.equal(newcomer.status, 429);
    assert.ok(newcomer.retryAfter > 0 && newcomer.retryAfter <= 60);
  });

  test("a guesser behind the owner's network address does not keep the owner's device out", async () => {
    await addUser(standIn, 'shared-address@demo.test', 'owner-pass', DEMO_ORG_ID, 'viewer');
    const device = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) the owner';
    assert.equal(await statusFrom('127.0.3.1', 'shared-address@demo.test', 'owner-pass', device), 200);
    // One guess every 200 ms from the same network address, until the guesser is held off; the
    // owner then signs in five times while the guessing goes on.
    let guessing = true;
    const guesses: number[] = [];
    const guesser = (async () => {
      for (let i = 0; guessing; i++) {
        guesses.push(await statusFrom('127.0.3.1', 'shared-address@demo.test', `guess-${i}`, 'guesser'));
        await sleep(200);
      }
    })();
    await until(async () => guesses.filter((status) => status === 429).length >= 3, 'the guesser held off');
    const owner = [];
    for (let i = 0; i < 5; i++) {
      owner.push(await statusFrom('127.0.3.1', 'shared-address@demo.test', 'owner-pass', device));
      await sleep(300);
    }
    guessing = false;
    await guesser;
    assert.deepEqual(owner, [200, 200, 200, 200, 200]);
  });

  test('a client that fails across many addresses waits, but not for the accounts signed in from it before', async () => {
    await addUser(standIn, 'neighbour@demo.test', 'neighbour-pass', DEMO_ORG_ID, 'viewer');
    await addUser(standIn, 'bystander@demo.test', 'bystander-pass', DEMO_ORG_ID, 'viewer');
    assert.equal(await statusFrom('127.0.0.2', 'neighbour@demo.test', 'neighbour-pass'), 200);
    const guesses = [];
    for (let i = 0; i < 20; i++) guesses.push(await statusFrom('127.0.0.2', `nobody-${i}@demo.test`, 'guess'));
    assert.deepEqual(guesses, Array(20).fill(400));
    // Past its free attempts the address waits, twice as long after each failure: the guesser takes
    // its turns until a wait of 8 s stands, so that what follows comes within it on a slow machine too.
    let wait = 0;
    for (let i = 20; wait < 8 && i < 40; i++) {
      const answer = await signInFrom('127.0.0.2', `nobody-${i}@demo.test`, 'guess');
      if (answer.status !== 429) assert.equal(answer.status, 400);
      else if ((wait = answer.retryAfter) < 8) await sleep(wait * 1000);
    }
    assert.ok(wait >= 8, `the address's wait grew to ${wait} s`);
    assert.equal(await statusFrom('127.0.0.2', 'neighbour@demo.test', 'neighbour-pass'), 200);
    const limited = await signInFrom('127.0.0.2', 'bystander@demo.test', 'bystander-pass');
    assert.equal(limited.status, 429);
    assert.ok(limited.retryAfter <= 60);
    assert.equal(await statusFrom('127.0.0.4', 'bystander@demo.test', 'bystander-pass'), 200);
  });
});

describe('answers do not tell which addresses have accounts', () => {
  const timed = async (work: () => Promise<unknown>) => {
    const started = performance.now();
    await work();
    return performance.now() - started;
  };

  // what is asked, for an address with an account and for one without (a request each, from a client of its own)
  const cases: [string, (email: string, i: number) => Promise<unknown>][] = [
    ['a wrong password', async (email, i) => assert.equal(await statusFrom(`127.0.2.${i}`, email, 'wrong-pass'), 400)],
    ['a sign-up', async (email) => assert.equal((await call(standIn, 'POST', '/auth/v1/signup', { body: { email, password: 'Some-pass-1' } })).status, 200)],
    ['a reset mail', async (email) => assert.equal((await call(standIn, 'POST', '/auth/v1/recover', { body: { email } })).status, 200)],
  ];
  for (const [what, ask] of cases) {
    test(`${what} takes as long for an address without an account as for one with`, async () => {
      const tag = what.replace(/\W+/g, '-');
      const rounds = 11;
      const knownAddresses = Array.from({ length: rounds }, (_, i) => `timed-${tag}-${i}@demo.test`);
      for (const email of knownAddresses) await addUser(standIn, email, 'timed-pass', DEMO_ORG_ID, 'viewer');
      const ratios: number[] = [];
      for (let i = 0; i < rounds; i++) {
        // Each round times both, back to back and in turns, so that the machine's load at the
        // time weighs on both alike; the middle of the rounds' ratios is what the answer tells.
        const first = i % 2 === 0;
        let known = 0;
        if (first) known = await timed(() => ask(knownAddresses[i]!, 2 * i + 1));
        const unknown = await timed(() => ask(`untimed-${tag}-${i}@demo.test`, 2 * i + 2));
        if (!first) known = await timed(() => ask(knownAddresses[i]!, 2 * i + 1));
        ratios.push(unknown / known);
      }
      const ratio = ratios.sort((a, b) => a - b)[Math.floor(rounds / 2)]!;
      assert.ok(
        ratio > 0.5 && ratio < 2,
        `an address without an account took ${ratio.toFixed(2)} times as long as one with (rounds: ${ratios.map((r) => r.toFixed(2)).join(', ')})`,
      );
    });
  }
});
