// The grants in the real application, driven through WebKitWebDriver: what the splash page and the
// main page may call, a GTK window query, and a path picked in a (scripted) save dialog that the
// file-system plug-in may then write.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { attachToMainPage, showPage, invoker, assertEq, check, tempDir, startAutomated, runTest } from './lib.mjs';

const home = tempDir('brinewell-grants-');
const chosen = path.join(home, 'kraken-analysis.json');
const dialogs = path.join(home, 'dialogs.json');
writeFileSync(dialogs, JSON.stringify([chosen]));
const { app, inspector } = await startAutomated(home, {
  BRINEWELL_RESOURCE_DIR: path.join(home, 'res'),
  BRINEWELL_TEST_DIALOGS: dialogs,
});
let driver;

await runTest(async () => {
  const attached = await attachToMainPage(app, inspector);
  driver = attached.driver;
  const mainHandle = attached.main;
  const splashHandle = await showPage(driver, 'splashscreen.html');
  const invoke = invoker(driver);
  const refused = (key) => ({ err: `Command ${key} not allowed by ACL` });

  await check('the splash page may listen and call no other plug-in command', async () => {
    await driver.switchTo(splashHandle);
    const listened = await driver.execAsync(`const done = arguments[arguments.length - 1];
      window.__BRINEWELL__.event.listen('download-progress', () => {}).then(() => done('yes'), (e) => done(String(e)));`);
    assertEq(listened, 'yes', 'listen');
    for (const [key, args] of [
      ['plugin:event|emit', { event: 'x' }],
      ['plugin:window|title', {}],
      ['plugin:window|close', {}],
      ['plugin:fs|exists', { path: '/' }],
      ['plugin:dialog|save', {}],
      ['plugin:process|restart', {}],
    ])
      assertEq(await invoke(key, args), refused(key), key);
  });

  await check('the main page queries its window but cannot show, hide or close one', async () => {
    await driver.switchTo(mainHandle);
    assertEq(await invoke('plugin:app|version', {}), { ok: '0.2.2' }, 'version');
    assertEq(await invoke('plugin:window|title', {}), { ok: 'brinewell' }, 'title');
    assertEq(await invoke('plugin:window|is_visible', {}), { ok: false }, 'hidden main window');
    assertEq(await invoke('plugin:window|title', { label: 'splashscreen' }), { ok: 'Initializing brinewell' }, 'splash title');
    for (const key of ['plugin:window|show', 'plugin:window|hide', 'plugin:window|close', 'plugin:process|restart'])
      assertEq(await invoke(key, {}), refused(key), key);
    assertEq(await invoke('plugin:http|fetch', { clientConfig: { url: 'https://example.org/' } }),
             { err: 'url not allowed on the configured scope: https://example.org/' }, 'http');
  });

  await check('a path picked in the save dialog can be written, and nothing beside it', async () => {
    await driver.switchTo(mainHandle);
    const target = { path: chosen, data: '{\n  "taxa": []\n}' };
    assertEq((await invoke('plugin:fs|write_text_file', target)).err?.startsWith('forbidden path: '), true, 'before');
    const picked = await invoke('plugin:dialog|save', { options: { filters: [{ name: 'JSON', extensions: ['json'] }] } });
    assertEq(picked, { ok: chosen }, 'picked');
    assertEq(await invoke('plugin:fs|write_text_file', target), { ok: null }, 'after');
    assertEq(readFileSync(chosen, 'utf8'), target.data, 'written');
    const beside = path.join(home, 'other.json');
    assertEq((await invoke('plugin:fs|write_text_file', { path: beside, data: 'x' })).err?.startsWith('forbidden path: '),
             true, 'beside');
    const log = readFileSync(dialogs + '.log', 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assertEq([log[0].dialog, log[0].window], ['save', 'main'], 'dialog request');
  });
});
