import { afterEach, expect, test, vi } from 'vitest';
import { checkForAppUpdate } from './checkForAppUpdate';

afterEach(() => vi.restoreAllMocks());

const OFFER = { available: true, rid: 7, version: '1.2.3', body: 'Notes' };

test.each([
  ['no update', { available: false }, null, ['plugin:updater|check']],
  ['declined', OFFER, false, ['plugin:updater|check', 'plugin:dialog|ask']],
  ['dialog closed', OFFER, null, ['plugin:updater|check', 'plugin:dialog|ask']],
  ['accepted', OFFER, true, ['plugin:updater|check', 'plugin:dialog|ask', 'plugin:updater|download_and_install', 'plugin:process|restart']],
])('%s', async (_, check, answer, calls) => {
  const invoke = vi.fn(async (command: string, _args?: unknown) => (command === 'plugin:updater|check' ? check : command === 'plugin:dialog|ask' ? answer : null));
  await checkForAppUpdate(invoke);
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
  await expect(checkForAppUpdate(invoke)).resolves.toBeUndefined();
  expect(invoke).not.toHaveBeenCalledWith('plugin:process|restart', expect.anything());
  expect(error).toHaveBeenCalledWith('Update failed:', 'update 1.2.3 is refused: bad signature');
});
