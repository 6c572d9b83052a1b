// The main page in the real application: start, the splash hand-over, sign-in as the seeded
// researcher against the backend stand-in, and the main layout, with screenshots of the login
// screen and of the main layout in the light and the dark theme.
// The built page talks to the stand-in at its default address, so the test runs only while that
// port is free (a running `scripts/run` holds it) and says so otherwise.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Driver, appWindows, assert, buildDir, check, runTest, screenshot, sleep, standInOnDefaultPort, startAutomated, tempDir, waitFor } from './lib.mjs';

const RESEARCHER = 'researcher@demo.brinewell.test';

const standIn = await standInOnDefaultPort('main page', 'backend');
const { seedPassword } = standIn;

// An empty reference-file list: provisioning has nothing to fetch and hands over at once.
const home = tempDir('brinewell-main-page-');
const resourceDir = path.join(home, 'app');
mkdirSync(path.join(resourceDir, 'resources'), { recursive: true });
writeFileSync(path.join(resourceDir, 'resources', 'taxdb_config.toml'), 'resource = []\n');
const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: resourceDir });
let driver;

const ELEMENT = 'element-6066-11e4-a52f-4d2b-a1aa-4d7b-8a0a';
async function element(css) {
  const found = await waitFor(`the element ${css}`, () => driver.cmd('POST', '/element', { using: 'css selector', value: css }).catch(() => null));
  return Object.values(found)[0];
}
const type = async (css, text) => driver.cmd('POST', `/element/${await element(css)}/value`, { text });
const click = async (css) => driver.cmd('POST', `/element/${await element(css)}/click`, {});
const painted = () =>
  driver.execAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 400)));`);

await runTest(async () => {
  driver = await Driver.attach(app, inspector);
  const main = await waitFor('the main page', () => driver.handleOf('index.html'));

  const mainAlone = () => {
    const w = appWindows();
    if (w.length === 1 && w[0].mapped && w[0].title === 'brinewell') return w;
    throw new Error(JSON.stringify(w));
  };
  await check('the splash window hands over to the main window', async () => {
    await waitFor('the main window alone, shown', mainAlone, 60000);
  });

  await driver.switchTo(main);
  await driver.cmd('POST', '/window/rect', { x: 0, y: 0, width: 1280, height: 800 }).catch(() => {});

  await check('the login screen shows and signs the seeded researcher in to the main layout', async () => {
    await element('#login-email');
    await painted();
    screenshot(path.join(buildDir, 'desktop-login.png'));
    await type('#login-email', RESEARCHER);
    await type('#login-password', seedPassword);
    await click('button[type=submit]');
    await waitFor('the main layout', () => driver.exec('return !!document.querySelector(\'[aria-label="Sample organisation"]\')'));
    await sleep(1500); // the first synchronisation fills the sidebar
    await painted();
    screenshot(path.join(buildDir, 'desktop-main-layout.png'));
  });

  await check('the main layout in the dark theme, after a reload that keeps the session', async () => {
    await driver.exec("window.__beforeReload = true; localStorage.setItem('brinewell-ui-theme', 'dark'); location.reload(); return null;");
    await waitFor('the reloaded page', () => driver.exec('return document.readyState !== "loading" && !window.__beforeReload'));
    await waitFor('the main layout again', () => driver.exec('return !!document.querySelector(\'[aria-label="Sample organisation"]\')'));
    assert(await driver.exec("return document.documentElement.classList.contains('dark')"), 'the dark class');
    await painted();
    screenshot(path.join(buildDir, 'desktop-main-layout-dark.png'));
  });

  await check('signing out from the account panel returns to the login screen', async () => {
    const press = (label) =>
      driver.exec('const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === arguments[0]); b?.click(); return !!b;', label);
    await waitFor('the Account entry', () => press('Account'));
    await waitFor('the Logout button', () => press('Logout'));
    await element('#login-email');
    await painted();
    screenshot(path.join(buildDir, 'desktop-login-dark.png'));
  });
}, standIn.stop);
