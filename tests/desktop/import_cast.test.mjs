// A cast import in the real application: the seeded researcher signs in, selects a sampling event
// seeded in the backend stand-in, picks a real RSK cast through the CTD tile (the test host's
// scripted file dialog answers), and the tile reaches its check mark; a screenshot of the grid.
// Like the main page test it needs the stand-in's default port and says so when it is taken.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startBackend } from './backend.mjs';
import { attachToMainPage, appWindows, assert, buildDir, check, runTest, screenshot, startAutomated, tempDir, waitFor } from './lib.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const realdata = process.env.BRINEWELL_REALDATA ?? path.join(repo, '../shared/realdata');
const CAST = path.join(realdata, 'rsk/230975_20231206_1027.rsk');
const EVENT = '2026-01-05-CRO-07-DEMO';

const standIn = await startBackend('cast import', 'backend-import');
const { seedPassword } = standIn;
const psql = (sql) => standIn.psql(sql);

const eventId = standIn.seedSamplingEvent(EVENT);

const home = tempDir('brinewell-import-');
const resourceDir = path.join(home, 'app');
mkdirSync(path.join(resourceDir, 'resources'), { recursive: true });
writeFileSync(path.join(resourceDir, 'resources', 'taxdb_config.toml'), 'resource = []\n');
const dialogs = path.join(home, 'dialogs.json');
writeFileSync(dialogs, JSON.stringify([CAST]));
const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: resourceDir, BRINEWELL_TEST_DIALOGS: dialogs });
let driver;

const ELEMENT = 'element-6066-11e4-a52f-4d2b-a1aa-4d7b-8a0a';
async function element(css) {
  const found = await waitFor(`the element ${css}`, () => driver.cmd('POST', '/element', { using: 'css selector', value: css }).catch(() => null));
  return found[ELEMENT] ?? Object.values(found)[0];
}
const type = async (css, text) => driver.cmd('POST', `/element/${await element(css)}/value`, { text });
const click = async (css) => driver.cmd('POST', `/element/${await element(css)}/click`, {});
const painted = () =>
  driver.execAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 400)));`);
const face = () => driver.exec('return document.querySelector(\'[data-testid="dropbox-ctd"]\')?.getAttribute("data-face") ?? null');

await runTest(async () => {
  ({ driver } = await attachToMainPage(app, inspector, { loaded: false }));
  await waitFor('the main window alone, shown', () => {
    const w = appWindows();
    if (w.length === 1 && w[0].mapped) return w;
    throw new Error(JSON.stringify(w));
  }, 60000);
  await driver.cmd('POST', '/window/rect', { x: 0, y: 0, width: 1280, height: 800 }).catch(() => {});

  await check('the researcher signs in and selects the seeded sampling event', async () => {
    await type('#login-email', 'researcher@demo.brinewell.test');
    await type('#login-password', seedPassword);
    await click('button[type=submit]');
    await click(`[role="tree"] button[aria-label="${EVENT}"]`);
    await waitFor('the CTD tile with no data', async () => (await face()) === 'none');
    // the first synchronisation has brought the organisation's row, which an import needs
    await waitFor('the first synchronisation', () => driver.exec('return document.body.innerText.includes("Synced")'), 60000);
  });

  await check('a real cast imported through the CTD tile reaches the check mark and PostgreSQL', async () => {
    const faces = [];
    await click('[data-testid="dropbox-ctd"] button[aria-label="CTD Data"]');
    await waitFor('the check mark', async () => {
      const now = await face();
      if (faces.at(-1) !== now) faces.push(now);
      const done = now === 'done' && (await driver.exec('return !!document.querySelector(\'[data-testid="dropbox-ctd"] [aria-label="View Data"]\')'));
      if (!done) {
        const asked = existsSync(`${dialogs}.log`) ? readFileSync(`${dialogs}.log`, 'utf8').trim() : 'no dialog';
        const toasts = await driver.exec('return [...document.querySelectorAll("li")].map((l) => l.textContent).join(" | ")');
        const runs = psql(`SELECT processing_state, status_message FROM processed_data_improved WHERE sample_id = '${eventId}'`);
        throw new Error(`faces ${faces.join(' > ')}; runs ${runs}; dialogs ${asked}; toasts ${toasts}`);
      }
      return done;
    }, 60000, 50);
    const run = await waitFor('the complete run in PostgreSQL', () => {
      const state = psql(`SELECT processing_state FROM processed_data_improved WHERE sample_id = '${eventId}'`);
      return state === 'complete' ? state : null;
    }, 60000, 500);
    assert(run === 'complete', `run ${run}`);
    const rows = await waitFor('the cast rows in PostgreSQL', () => {
      const n = Number(psql(`SELECT count(*) FROM raw_ctd_rbr_data_values WHERE sample_id = '${eventId}'`));
      return n > 0 ? n : null;
    }, 60000, 500);
    assert(rows === 730, `raw rows ${rows}, faces ${faces.join(' > ')}`);
    await driver.exec('document.activeElement?.blur(); document.querySelector(\'[aria-label="Data import"]\').scrollIntoView({ block: "end" }); return null;');
    await painted();
    screenshot(path.join(buildDir, 'desktop-import-grid.png'));
  });
}, standIn.stop);
