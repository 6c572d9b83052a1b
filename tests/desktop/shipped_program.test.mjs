// The shipped executable has no test stand-ins: a dialog script named in its environment is
// ignored, so no setting can grant the page a path or make the program log dialog texts.
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { attachToMainPage, appWindows, assert, check, invoker, sleep, tempDir, runTest, waitFor, startAutomated } from './lib.mjs';

const home = tempDir('brinewell-shipped-');
const granted = path.join(home, 'granted.json');
const script = path.join(home, 'dialogs.json');
writeFileSync(script, JSON.stringify([granted]));
const { app, inspector } = await startAutomated(home, { BRINEWELL_TEST_DIALOGS: script });
let driver;

await runTest(async () => {
  ({ driver } = await attachToMainPage(app, inspector));

  await check('a dialog script in the environment grants nothing and logs nothing', async () => {
    await driver.exec(`window.__saved = null;
      window.__BRINEWELL__.invoke('plugin:dialog|save', {}).then((v) => (window.__saved = { ok: v }), (e) => (window.__saved = { err: e }));
      return null;`);
    // The real save dialog opens and waits for a person; the script's answer is never given.
    await waitFor('the GTK save dialog', () => appWindows().some((w) => w.mapped && w.title !== 'Initializing brinewell' && w.title !== 'brinewell'));
    await sleep(500);
    assert((await driver.exec('return window.__saved')) === null, 'the save call was answered without the user');
    const write = await invoker(driver)('plugin:fs|write_text_file', { path: granted, data: 'x' });
    assert(typeof write.err === 'string' && write.err.startsWith('forbidden path: '), 'write: ' + JSON.stringify(write));
    assert(!existsSync(granted) && !existsSync(script + '.log'), 'the script was used');
  });
});
