// @vitest-environment happy-dom
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const connector = vi.hoisted(() => ({ signUp: vi.fn(), login: vi.fn(), logout: vi.fn(), resetPassword: vi.fn(), client: {} }));
vi.mock('../sync/backendConnector', () => ({ backendConnector: connector }));
vi.mock('../sync/syncDatabase', async (original) => ({ ...(await original<object>()), connectSyncDatabase: vi.fn(async () => undefined) }));
// the signed-in screen, as far as these tests look at it: the error it would show as a toast
vi.mock('./MainLayout', async () => {
  const { useAuthStore } = await import('../state/authStore');
  return { MainLayout: () => <p>signed in{useAuthStore((s) => s.error) ? `, error: ${useAuthStore.getState().error}` : ''}</p> };
});

import { AccountPanel } from '../auth/AccountPanel';
import { useAuthStore } from '../state/authStore';
import { openMemoryEngine } from '../db/engine/memoryConnection';
import { AppSchema } from '../db/schema';
import { SyncDatabaseProvider } from '../sync/DatabaseContext';
import { LocalReplica } from '../sync/localReplica';
import { BACKEND_UNREACHABLE } from '../auth/errorMessage';
import { TooltipProvider } from '../ui/Tooltip';
import { toast, useToastStore } from '../ui/toastStore';
import { AuthGate, INITIAL_GATE, navigated } from './AuthGate';
import { DEFAULT_FILTERS, INITIAL_UI, useUiStore } from '../state/uiStore';

describe('navigation', () => {
  const filled = { screen: 'login' as const, prefill: 'a@b.c', message: 'Hello' };
  test.each([
    ['login with both parameters', INITIAL_GATE, ['login', { email: 'a@b.c', message: 'Hello' }], filled],
    ['login without parameters keeps both', filled, ['login'], filled],
    ['login with empty parameters keeps both', filled, ['login', { email: '', message: '' }], filled],
    ['login with an address only', filled, ['login', { email: 'x@y.z' }], { ...filled, prefill: 'x@y.z' }],
    ['another screen empties both', filled, ['reset-password', { email: 'x@y.z', message: 'm' }], { screen: 'reset-password', prefill: '', message: '' }],
  ] as const)('%s', (_, state, [to, params], expected) => {
    expect(navigated(state, to, params)).toEqual(expected);
  });
});

let db: LocalReplica;
let n = 0;
const initialAuth = useAuthStore.getState();
beforeEach(() => {
  useAuthStore.setState(initialAuth, true);
  db = new LocalReplica({ schema: AppSchema, openConnection: () => openMemoryEngine(`gate-${++n}.db`) });
});
afterEach(async () => {
  cleanup();
  await db.close();
});

const Providers = ({ children }: { children: ReactNode }) => (
  <SyncDatabaseProvider database={db}>
    <TooltipProvider>{children}</TooltipProvider>
  </SyncDatabaseProvider>
);

/** The gate on screen, after a successful sign-up of `email` through its form. */
async function signedUp(email: string) {
  const user = userEvent.setup();
  connector.signUp.mockResolvedValueOnce({});
  render(<AuthGate />, { wrapper: Providers });
  await user.click(screen.getByRole('button', { name: 'Sign Up' }));
  await user.type(screen.getByLabelText('email', { selector: 'input' }), email);
  await user.type(screen.getByLabelText('password', { selector: 'input' }), 'Abcdefg1');
  await user.type(screen.getByLabelText('confirm password', { selector: 'input' }), 'Abcdefg1');
  await user.click(screen.getByRole('button', { name: 'Sign Up' }));
  return user;
}

test('after a sign-up the login screen shows the message and the address; a round trip elsewhere drops both', async () => {
  const user = await signedUp('new@sea.test');
  await waitFor(() => expect(screen.getByRole('heading', { name: 'Login' })).toBeTruthy());
  expect(screen.getByText('Info')).toBeTruthy();
  expect((screen.getByLabelText('email', { selector: 'input' }) as HTMLInputElement).value).toBe('new@sea.test');

  await user.click(screen.getByRole('button', { name: 'Forgot your password?' }));
  await user.click(screen.getByRole('button', { name: 'Log In' }));
  expect(screen.queryByText('Info')).toBeNull();
  expect((screen.getByLabelText('email', { selector: 'input' }) as HTMLInputElement).value).toBe('');
});

test('loading shows "Authenticating..."; a failed sign-in brings the login screen back with the store error', async () => {
  const user = userEvent.setup();
  let refuse!: (e: Error) => void;
  connector.login.mockReturnValueOnce(new Promise((_, reject) => (refuse = reject)));
  render(<AuthGate />, { wrapper: Providers });
  await user.type(screen.getByLabelText('email', { selector: 'input' }), 'r@sea.test');
  await user.type(screen.getByLabelText('password', { selector: 'input' }), 'secret');
  await user.click(screen.getByRole('button', { name: 'Login' }));
  expect(screen.getByRole('heading', { name: 'Authenticating...' })).toBeTruthy();
  refuse(new Error('Invalid login credentials'));
  await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('ErrorInvalid login credentials'));
  expect((screen.getByLabelText('password', { selector: 'input' }) as HTMLInputElement).value).toBe('');
  expect((screen.getByLabelText('email', { selector: 'input' }) as HTMLInputElement).value).toBe('r@sea.test');
});

/** The backend client's failure when its request gets no answer at all. */
const unreachable = () => Object.assign(new Error('Load failed'), { name: 'AuthRetryableFetchError', status: 0 });

test('with the backend out of reach, sign-in and the password reset say so and keep the typed address', async () => {
  const user = userEvent.setup();
  connector.login.mockRejectedValueOnce(unreachable());
  connector.resetPassword.mockRejectedValueOnce(unreachable());
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  render(<AuthGate />, { wrapper: Providers });
  await user.type(screen.getByLabelText('email', { selector: 'input' }), 'r@sea.test');
  await user.type(screen.getByLabelText('password', { selector: 'input' }), 'secret');
  await user.click(screen.getByRole('button', { name: 'Login' }));
  await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(`Error${BACKEND_UNREACHABLE}`));
  expect((screen.getByLabelText('email', { selector: 'input' }) as HTMLInputElement).value).toBe('r@sea.test');

  await user.click(screen.getByRole('button', { name: 'Forgot your password?' }));
  await user.type(screen.getByLabelText('email', { selector: 'input' }), 'r@sea.test');
  await user.click(screen.getByRole('button', { name: 'Reset Password' }));
  await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(`Error${BACKEND_UNREACHABLE}`));
  expect((screen.getByLabelText('email', { selector: 'input' }) as HTMLInputElement).value).toBe('r@sea.test');
});

test("signing out leaves nothing of the user's page to the next one: address, message, selections, filters, toast", async () => {
  await signedUp('first@sea.test');
  await screen.findByText('Info');

  // signed in: the user works on the main screen
  act(() => useAuthStore.setState({ user: { id: 'u1', email: 'first@sea.test' } as never }));
  await screen.findByText(/^signed in/);
  act(() => {
    const ui = useUiStore.getState();
    ui.setSelectedLeftItem({ id: 'folder-1', type: 'folder' });
    ui.setSelectedRightItem({ id: 'loc-1', lat: -77, long: 166, label: 'Cape Royds', char_id: 'CRO' });
    ui.setFilters({ ...DEFAULT_FILTERS, showExcluded: true, selectedLocations: ['loc-1'] });
    ui.setShowAccountActions(true);
    toast({ title: 'Analysis data exported successfully' });
  });

  // signed out
  act(() => useAuthStore.setState({ user: null }));
  await screen.findByRole('heading', { name: 'Login' });
  expect(screen.queryByText('Info')).toBeNull();
  expect((screen.getByLabelText('email', { selector: 'input' }) as HTMLInputElement).value).toBe('');
  const { resetUi: _reset, ...fields } = useUiStore.getState();
  expect(Object.fromEntries(Object.entries(fields).filter(([, v]) => typeof v !== 'function'))).toEqual(INITIAL_UI);
  expect(useToastStore.getState().current).toBeNull();
});

test("a failed sign-in's message is gone once the next sign-in succeeds", async () => {
  const user = userEvent.setup();
  connector.login.mockRejectedValueOnce(new Error('Invalid login credentials')).mockResolvedValueOnce(undefined);
  connector.client = { auth: { getSession: async () => ({ data: { session: { user: { id: 'u1', email: 'r@sea.test' } } } }) } };
  render(<AuthGate />, { wrapper: Providers });
  const signIn = async () => {
    await user.type(screen.getByLabelText('email', { selector: 'input' }), 'r@sea.test');
    await user.type(screen.getByLabelText('password', { selector: 'input' }), 'secret');
    await user.click(screen.getByRole('button', { name: 'Login' }));
  };
  await signIn();
  await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('ErrorInvalid login credentials'));
  await user.clear(screen.getByLabelText('email', { selector: 'input' }));
  await signIn();
  expect((await screen.findByText(/^signed in/)).textContent).toBe('signed in');
  expect(useAuthStore.getState().error).toBeNull();
});

test('"Reset Application" in the account panel closes the panel, so the next sign-in does not find it open', async () => {
  const user = userEvent.setup();
  useUiStore.setState({ showAccountActions: true });
  useAuthStore.setState({ user: { id: 'u1', email: 'r@sea.test' } as never });
  render(<AccountPanel />, { wrapper: Providers });
  await user.click(screen.getByRole('button', { name: 'Reset Application' }));
  await waitFor(() => expect(useAuthStore.getState().user).toBeNull());
  await waitFor(() => expect(useUiStore.getState().showAccountActions).toBe(false));
});
