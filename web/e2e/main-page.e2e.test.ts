// The main page as a researcher uses it: sign-up with the mailed confirmation, sign-in, the
// account panel, sign-out, reset, the theme menu and updates, in Chromium with the real native
// core behind the page and the backend stand-in on PostgreSQL.
import { existsSync, readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { join } from 'node:path';
import { BUILD, BUILT_BACKEND_URL, LOOPBACK, mailsTo, openMainApp, type MainApp } from './main-app';
import { REFUSAL, startChatService, type ChatService } from './chat-service';
import { startReleaseServer, type ReleaseServer } from './release-server';
import { startStandIn, type StandIn } from './standIn';
import { BACKEND_UNREACHABLE } from '../src/auth/errorMessage';
import { PASSWORD_RULE } from '../src/auth/signUpValidity';

const RESEARCHER = 'researcher@demo.brinewell.test';
const available = existsSync(LOOPBACK);

let standIn: StandIn;
let releases: ReleaseServer;
let chat: ChatService;
let app: MainApp | null = null;

beforeAll(async () => {
  if (!available) return;
  standIn = await startStandIn('main-page', { testPage: false });
  releases = await startReleaseServer();
  chat = await startChatService(standIn.dir);
});
afterEach(async () => {
  await app?.close();
  app = null;
  if (releases) releases.offer = 'none';
});
afterAll(async () => {
  await releases?.close();
  await chat?.close();
  await standIn?.stop();
});

async function open(options: { dialogAnswers?: unknown[] } = {}): Promise<Page> {
  app = await openMainApp(standIn, { releases, chat, ...options });
  await app.page.getByRole('heading', { name: 'Login' }).waitFor({ timeout: 30_000 });
  return app.page;
}

const alert = (page: Page, title: string) => page.getByRole('alert').filter({ has: page.getByRole('heading', { name: title, exact: true }) });

async function signIn(page: Page, email: string, password: string) {
  await page.getByLabel('email').fill(email);
  await page.getByLabel('password').fill(password);
  await page.getByRole('button', { name: 'Login', exact: true }).click();
}

/** Screenshots of the page as it is, in the light and then the dark colours. */
async function shotsInBothThemes(page: Page, name: string) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => {
      document.documentElement.classList.remove('light', 'dark');
      document.documentElement.classList.add(t);
    }, theme);
    await page.mouse.move(0, 0);
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(BUILD, `${name}-${theme}.png`) });
  }
}

const mainLayout = (page: Page) => page.getByRole('complementary', { name: 'Sample organisation' });

async function accountLines(page: Page): Promise<string[]> {
  return page.getByTestId('account-lines').locator('p').allTextContents();
}

describe.skipIf(!available)('the main page', () => {
  test('sign-up, confirmation by the mailed link, then sign-in; wrong passwords show the backend message', async () => {
    const page = await open();
    const email = `new-${Date.now()}@example.test`;
    await page.getByRole('button', { name: 'Sign Up' }).click();
    await page.getByLabel('email').fill(email);
    await page.getByLabel('password', { exact: true }).fill('Abcdefg1');
    await page.getByLabel('confirm password').fill('Abcdefg');
    await page.screenshot({ path: join(BUILD, 'browser-sign-up.png') });
    await page.getByLabel('confirm password').fill('Abcdefg1');
    await page.getByRole('button', { name: 'Sign Up' }).click();

    await expect.poll(() => alert(page, 'Info').textContent()).toContain('Sign-up successful! Please check your email');
    expect(await page.getByLabel('email').inputValue()).toBe(email);
    // going elsewhere and back drops the message and the address
    await page.getByRole('button', { name: 'Forgot your password?' }).click();
    await page.getByRole('button', { name: 'Log In' }).click();
    expect(await alert(page, 'Info').count()).toBe(0);
    expect(await page.getByLabel('email').inputValue()).toBe('');

    await signIn(page, email, 'Abcdefg1');
    await expect.poll(() => alert(page, 'Error').textContent()).toContain('Email not confirmed');

    const [mail] = mailsTo(standIn, email).filter((m) => m.kind === 'signup');
    expect(mail).toBeDefined();
    expect((await fetch(mail.link, { redirect: 'manual' })).status).toBe(303);

    await signIn(page, email, 'wrong-password');
    await expect.poll(() => alert(page, 'Error').textContent()).toContain('Invalid login credentials');
    expect(await page.getByLabel('email').inputValue()).toBe(email);
    await signIn(page, email, 'Abcdefg1');
    await mainLayout(page).waitFor();
    expect(app!.lines.join('\n')).not.toMatch(/eyJ[\w-]+\.[\w-]+/); // no token in the console
  });

  test('a confirmation equal to a password that breaks the rule shows only the rule', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Sign Up' }).click();
    await page.getByLabel('email').fill('rule@example.test');
    await page.getByLabel('password', { exact: true }).fill('abcdefgh');
    await page.getByLabel('confirm password').fill('abcdefgh');
    expect(await page.getByText('Passwords must match').count()).toBe(0);
    await page.getByText(PASSWORD_RULE).waitFor();
    await shotsInBothThemes(page, 'browser-sign-up-rule');
    await page.getByRole('button', { name: 'Sign Up' }).click();
    // the backend judges by the same rule
    await expect.poll(() => alert(page, 'Error').textContent()).toContain(PASSWORD_RULE);
  });

  test('with the backend out of reach, sign-in and the reset say so and keep the typed address', async () => {
    const page = await open();
    await app!.context.route(`${BUILT_BACKEND_URL}/auth/v1/**`, (route) => route.abort('connectionrefused'));
    await signIn(page, RESEARCHER, 'Whatever-1');
    await expect.poll(() => alert(page, 'Error').textContent()).toContain(BACKEND_UNREACHABLE);
    expect(await page.getByLabel('email').inputValue()).toBe(RESEARCHER);
    await shotsInBothThemes(page, 'browser-login-unreachable');
    await page.getByRole('button', { name: 'Forgot your password?' }).click();
    await page.getByLabel('email').fill(RESEARCHER);
    await page.getByRole('button', { name: 'Reset Password' }).click();
    await expect.poll(() => alert(page, 'Error').textContent()).toContain(BACKEND_UNREACHABLE);
    expect(await page.getByLabel('email').inputValue()).toBe(RESEARCHER);
  });

  test('local changes that wait for upload keep "Synced" away; the next user finds nothing of the last one', async () => {
    const page = await open();
    await signIn(page, RESEARCHER, standIn.seedPassword);
    const sidebar = mainLayout(page);
    await sidebar.getByText('Synced', { exact: true }).waitFor({ timeout: 30_000 });
    // no way to the backend's tables and sync servers: the new container stays in the upload queue,
    // and after a reload there is no sync connection either
    const blocked = [`${BUILT_BACKEND_URL}/rest/**`, ...standIn.syncUrls.map((url) => `${url}/**`)];
    for (const url of blocked) await app!.context.route(url, (route) => route.abort('connectionrefused'));
    await page.getByRole('button', { name: 'New Container' }).click();
    await page.getByLabel('Container Name').fill('Offline query');
    await page.getByLabel('Container Name').press('Enter');
    await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: 'Offline query', exact: true }).waitFor();
    expect(await sidebar.getByText('Synced', { exact: true }).count()).toBe(0);
    await page.reload();
    await sidebar.getByText('Offline', { exact: true }).waitFor({ timeout: 30_000 });
    await sidebar.getByText('Waiting to upload', { exact: true }).waitFor({ timeout: 30_000 });
    expect(await sidebar.getByText('Synced', { exact: true }).count()).toBe(0);
    await shotsInBothThemes(page, 'browser-waiting-to-upload');
    for (const url of blocked) await app!.context.unroute(url);
    await sidebar.getByText('Synced', { exact: true }).waitFor({ timeout: 90_000 });

    // the container open, sign out and let the viewer in
    await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: 'Offline query', exact: true }).click();
    expect(await page.locator('[data-layout]').getAttribute('data-layout')).toBe('item');
    await page.getByRole('button', { name: 'Account' }).click();
    await page.getByRole('button', { name: 'Logout' }).click();
    await page.getByRole('heading', { name: 'Login' }).waitFor();
    expect(await page.getByLabel('email').inputValue()).toBe('');
    await signIn(page, 'viewer@demo.brinewell.test', standIn.seedPassword);
    await mainLayout(page).waitFor();
    expect(await page.locator('[data-layout]').getAttribute('data-layout')).toBe('globe');
  }, 240_000);

  test('before its first synchronisation has put the rows in place the sidebar never says "Synced"', async () => {
    const page = await open();
    // the sync servers out of reach from the start: signed in, nothing downloaded yet
    const blocked = standIn.syncUrls.map((url) => `${url}/**`);
    for (const url of blocked) await app!.context.route(url, (route) => route.abort('connectionrefused'));
    await signIn(page, RESEARCHER, standIn.seedPassword);
    const sidebar = mainLayout(page);
    await sidebar.getByText('Not synced yet', { exact: true }).waitFor({ timeout: 30_000 });
    expect(await sidebar.getByText('Synced', { exact: true }).count()).toBe(0);
    await shotsInBothThemes(page, 'browser-not-synced-yet');
    for (const url of blocked) await app!.context.unroute(url);
    await sidebar.getByText('Synced', { exact: true }).waitFor({ timeout: 90_000 });
  }, 180_000);

  test('a reset request shows "Success" and leaves the form disabled', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Forgot your password?' }).click();
    await page.getByLabel('email').fill(RESEARCHER);
    await page.getByRole('button', { name: 'Reset Password' }).click();
    await expect.poll(() => alert(page, 'Success').textContent()).toContain('Password reset email sent. Check your inbox.');
    expect(await page.getByLabel('email').isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Reset Password' }).isDisabled()).toBe(true);
    expect(mailsTo(standIn, RESEARCHER).some((m) => m.kind === 'recovery')).toBe(true);
  });

  test('the account panel fills in once the profile synchronises; sign-out erases the local data', async () => {
    const page = await open();
    // hold the sync stream back so the profile cannot arrive yet
    const blocked = standIn.syncUrls.map((url) => `${url}/**`);
    for (const url of blocked) await app!.context.route(url, (route) => route.abort());
    await signIn(page, RESEARCHER, standIn.seedPassword);
    await mainLayout(page).waitFor();
    await page.getByRole('button', { name: 'Account' }).click();
    const before = await accountLines(page);
    expect(before.slice(0, 3)).toEqual([`Email: ${RESEARCHER}`, 'User Type: ', 'Organization: ']);
    expect(before[3]).toMatch(/^Last Sign In: \S/);
    expect(before[3]).not.toContain('N/A');

    for (const url of blocked) await app!.context.unroute(url);
    await expect
      .poll(() => accountLines(page), { timeout: 30_000 })
      .toEqual([`Email: ${RESEARCHER}`, 'User Type: Researcher', 'Organization: Demo Organisation', before[3]]);
    await page.screenshot({ path: join(BUILD, 'browser-account.png') });

    await page.getByRole('button', { name: 'Logout' }).click();
    await page.getByRole('heading', { name: 'Login' }).waitFor();
    // signed in again with synchronisation held back, nothing of the first session is left locally
    for (const url of blocked) await app!.context.route(url, (route) => route.abort());
    await signIn(page, RESEARCHER, standIn.seedPassword);
    await page.getByRole('button', { name: 'Account' }).click();
    await page.waitForTimeout(500);
    expect((await accountLines(page)).slice(1, 3)).toEqual(['User Type: ', 'Organization: ']);
  });

  test('"Reset Application" clears the theme and the session; the theme menu sets and keeps the theme', async () => {
    const page = await open();
    await page.emulateMedia({ colorScheme: 'dark' });
    await signIn(page, RESEARCHER, standIn.seedPassword);
    await mainLayout(page).waitFor();
    const rootClasses = () => page.evaluate(() => [...document.documentElement.classList].sort().join(' '));

    const choose = async (entry: string) => {
      await page.getByRole('button', { name: 'Toggle theme' }).click();
      await page.getByRole('menuitem', { name: entry }).click();
    };
    await choose('Light');
    expect(await rootClasses()).toBe('light');
    await choose('Transparent Experimental');
    expect(await rootClasses()).toBe('dark transparent');
    expect(await mainLayout(page).evaluate((e) => getComputedStyle(e).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    await page.reload();
    await mainLayout(page).waitFor({ timeout: 30_000 }); // the stored session signs in again
    expect(await rootClasses()).toBe('dark transparent');
    await choose('System');
    expect(await rootClasses()).toBe('dark');

    await choose('Light');
    await page.getByRole('button', { name: 'Account' }).click();
    await page.getByRole('button', { name: 'Reset Application' }).click();
    await page.getByText('Reset completed successfully', { exact: true }).waitFor();
    await page.getByRole('heading', { name: 'Login' }).waitFor();
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
    await page.reload();
    await page.getByRole('heading', { name: 'Login' }).waitFor({ timeout: 30_000 });
    expect(await rootClasses()).toBe('dark'); // "system" again, in a dark system
  });
});

test.skipIf(!available)('a refusal of the chat service shows in red above the chat button until the next click', async () => {
  const page = await open();
  await signIn(page, RESEARCHER, standIn.seedPassword);
  await mainLayout(page).waitFor();
  const button = page.getByRole('button', { name: 'Open Chatbot' });
  const refusal = page.getByRole('status').filter({ hasText: 'API error' });
  await button.click();
  await refusal.waitFor({ timeout: 20_000 });
  const text = await refusal.textContent();
  expect(text).toMatch(/^API error 401/);
  expect(text).toContain(REFUSAL);
  expect(await refusal.evaluate((e) => getComputedStyle(e).color)).toMatch(/^rgb\((2[0-4]\d|25[0-5]), \d{1,2}, \d{1,2}\)$/);
  expect(chat.requests.at(-1)?.path).toBe('/api/chatbot/v2/session');

  chat.requests.length = 0;
  const release = chat.hold();
  try {
    await button.click();
    // gone while the new request waits for its answer
    await page.waitForFunction(() => !document.body.innerText.includes('API error'), undefined, { timeout: 20_000 });
    await expect.poll(() => chat.requests.length, { timeout: 20_000 }).toBe(1);
  } finally {
    release();
  }
  await refusal.waitFor({ timeout: 20_000 });
  expect(chat.requests).toHaveLength(1);
});

describe.skipIf(!available)('updates', () => {
  const updaterCalls = () => app!.lines.filter((line) => line.includes('Update failed'));

  test('with no update offered no dialog shows', async () => {
    await open({ dialogAnswers: [true] });
    await app!.page.waitForTimeout(1500);
    expect(app!.dialogs()).toEqual([]);
    expect(updaterCalls()).toEqual([]);
  });

  test('a signed update is offered in the ask dialog and installed; the restart request is refused', async () => {
    releases.offer = 'signed';
    await open({ dialogAnswers: [true] });
    await expect.poll(() => existsSync(app!.installedTo), { timeout: 20_000 }).toBe(true);
    expect(readFileSync(app!.installedTo).equals(releases.update)).toBe(true);
    const [ask] = app!.dialogs();
    expect(ask).toMatchObject({
      dialog: 'ask',
      title: 'Update Now!',
      level: 'info',
      okLabel: 'Update',
      cancelLabel: 'Cancel',
      message: '\nUpdate to 9.9.9 is available!\nRelease notes: Faster imports\n        ',
    });
    await expect.poll(() => updaterCalls().join('\n')).toContain('process');
  });

  test('a wrongly signed update is not installed, and a declined one is not downloaded', async () => {
    releases.offer = 'badly-signed';
    await open({ dialogAnswers: [true] });
    await expect.poll(() => updaterCalls().join('\n'), { timeout: 20_000 }).toContain('refused');
    expect(existsSync(app!.installedTo)).toBe(false);
    await app!.close();

    releases.offer = 'signed';
    await open({ dialogAnswers: [false] });
    await expect.poll(() => app!.dialogs().length).toBe(1);
    await app!.page.waitForTimeout(1000);
    expect(existsSync(app!.installedTo)).toBe(false);
  });
});
