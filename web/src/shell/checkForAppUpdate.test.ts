import { afterEach, expect, test, vi } from 'vitest';
import { checkForAppUpdate } from './checkForAppUpdate';
import { whenPageShown } from './whenPageShown';

afterEach(() => vi.restoreAllMocks());

const OFFER = { available: true, rid: 7, version: '1.2.3', body: 'Notes' };
const shownAlready = async () => undefined;

test.each([
  ['no update', { available: false }, null, ['plugin:updater|check']],
  ['declined', OFFER, false, ['plugin:updater|check', 'plugin:dialog|ask']],
  ['dialog closed', OFFER, null, ['plugin:updater|check', 'plugin:dialog|ask']],
  ['accepted', OFFER, true, ['plugin:updater|check', 'plugin:dialog|ask', 'plugin:updater|download_and_install', 'plugin:process|restart']],
])('%s', async (_, check, answer, calls) => {
  const invoke = vi.fn(async (command: string, _args?: unknown) => (command === 'plugin:updater|check' ? check : command === 'plugin:dialog|ask' ? answer : null));
  await checkForAppUpdate(invoke, shownAlready);
  expect(invoke.mock.calls.map(([command]) => command)).toEqual(calls);
  if (answer === true) {
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|ask', {
      message: '\nUpdate to 1.2.3 is available!\nRelease notes: Notes\n        ',
      title: 'Update Now!',
      kind: 'info',
      yesButtonLabel: 'Update',
      noButtonLabel: 'Cancel',
    });
    expect(invoke.mock.calls[2][1]).toMatchObject({ rid: 7 });
  }
});

test('a failing step is written to the console and ends the check without throwing', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const invoke = vi.fn(async (command: string) => {
    if (command === 'plugin:updater|download_and_install') throw 'update 1.2.3 is refused: bad signature';
    return command === 'plugin:updater|check' ? OFFER : true;
  });
  await expect(checkForAppUpdate(invoke, shownAlready)).resolves.toBeUndefined();
  expect(invoke).not.toHaveBeenCalledWith('plugin:process|restart', expect.anything());
  expect(error).toHaveBeenCalledWith('Update failed:', 'update 1.2.3 is refused: bad signature');
});

test('the prompt waits until the main window is shown', async () => {
  let visibility: DocumentVisibilityState = 'hidden';
  const doc = new EventTarget() as Document;
  Object.defineProperty(doc, 'visibilityState', { get: () => visibility });
  const invoke = vi.fn(async (command: string) => (command === 'plugin:updater|check' ? OFFER : false));
  const done = checkForAppUpdate(invoke, () => whenPageShown(doc));
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(invoke.mock.calls.map(([command]) => command)).toEqual(['plugin:updater|check']);

  // Still hidden: a change that does not show the window does not open the prompt.
  doc.dispatchEvent(new Event('visibilitychange'));
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(invoke).not.toHaveBeenCalledWith('plugin:dialog|ask', expect.anything());

  visibility = 'visible';
  doc.dispatchEvent(new Event('visibilitychange'));
  await done;
  expect(invoke.mock.calls.map(([command]) => command)).toEqual(['plugin:updater|check', 'plugin:dialog|ask']);
});
