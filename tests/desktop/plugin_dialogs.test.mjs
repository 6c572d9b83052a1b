// The GTK dialogs of the dialog plug-in in the real application: an ask box and a save dialog
// open as windows of their own with the page's titles while the page's call waits for an answer.
import path from 'node:path';
import { attachToMainPage, appWindows, assert, buildDir, check, screenshot, tempDir, waitFor, startAutomated, runTest } from './lib.mjs';

const home = tempDir('brinewell-dialogs-');
const { app, inspector } = await startAutomated(home, {
  BRINEWELL_TEST_DIALOGS: '',
});
let driver;

await runTest(async () => {
  ({ driver } = await attachToMainPage(app, inspector));
  const start_call = (cmd, args) =>
    driver.exec(
      `window.__answers = window.__answers || [];
       window.__BRINEWELL__.invoke(arguments[0], arguments[1]).then((v) => window.__answers.push({ ok: v }),
                                                                  (e) => window.__answers.push({ err: e }));
       return null;`,
      cmd,
      args,
    );
  const titled = (title) => waitFor(`a window titled ${title}`, () => appWindows().find((w) => w.title === title && w.mapped));

  await check('the ask box opens with its title and buttons, and the call waits for the answer', async () => {
    await start_call('plugin:dialog|ask', {
      message: '\nUpdate to 0.3.0 is available!\nRelease notes: Faster imports\n        ',
      title: 'Update Now!',
      kind: 'info',
      yesButtonLabel: 'Update',
      noButtonLabel: 'Cancel',
    });
    assert(await titled('Update Now!'), 'no ask box');
    assert((await driver.exec('return window.__answers.length')) === 0, 'answered without the user');
  });

  await check('the save dialog opens with its title', async () => {
    await start_call('plugin:dialog|save', {
      options: { title: 'Export analysis', filters: [{ name: 'JSON', extensions: ['json'] }], defaultPath: 'a.json' },
    });
    assert(await titled('Export analysis'), 'no save dialog');
    screenshot(path.join(buildDir, 'desktop-dialogs.png'));
  });
});
