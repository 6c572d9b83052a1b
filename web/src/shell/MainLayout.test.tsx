// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

vi.mock('../sync/backendConnector', () => ({ backendConnector: { client: {} } }));

import { useAuthStore } from '../state/authStore';
import { openMemoryEngine } from '../db/engine/memoryConnection';
import { AppSchema } from '../db/schema';
import { SyncDatabaseProvider } from '../sync/DatabaseContext';
import { LocalReplica } from '../sync/localReplica';
import { ThemeProvider } from '../theme/ThemeProvider';
import { useToastStore } from '../ui/toastStore';
import { TooltipProvider } from '../ui/Tooltip';
import { ChatButton } from './ChatButton';
import { MainLayout, isGlobeMode } from './MainLayout';
import { useUiStore } from '../state/uiStore';

let db: LocalReplica;
let n = 0;
const initialUi = useUiStore.getState();
const initialAuth = useAuthStore.getState();
beforeEach(() => {
  useUiStore.setState(initialUi, true);
  useAuthStore.setState(initialAuth, true);
  useToastStore.setState({ current: null });
  db = new LocalReplica({ schema: AppSchema, openConnection: () => openMemoryEngine(`layout-${++n}.db`) });
});
afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  delete window.__BRINEWELL__;
  await db.close();
});

const Providers = ({ children }: { children: ReactNode }) => (
  <SyncDatabaseProvider database={db}>
    <ThemeProvider>
      <TooltipProvider>{children}</TooltipProvider>
    </ThemeProvider>
  </SyncDatabaseProvider>
);

const toastText = () => useToastStore.getState().current?.description;

test('an error shows as the "Error" toast; a new error within 5 s cancels the first timer', () => {
  vi.useFakeTimers();
  render(<MainLayout />, { wrapper: Providers });
  act(() => useUiStore.setState({ errorMessage: 'first' }));
  expect(useToastStore.getState().current).toMatchObject({ title: 'Error', description: 'first', variant: 'destructive' });
  act(() => vi.advanceTimersByTime(3000));
  act(() => useAuthStore.getState().setError('second')); // the auth error comes before the page's
  expect(toastText()).toBe('second');
  act(() => vi.advanceTimersByTime(3000)); // 6 s after the first: its timer was cancelled
  expect(useUiStore.getState().errorMessage).toBe('first');
  expect(useAuthStore.getState().error).toBe('second');
  act(() => vi.advanceTimersByTime(2000)); // 5 s after the second
  expect(useUiStore.getState().errorMessage).toBeNull();
  expect(useAuthStore.getState().error).toBeNull();
});

describe('globe mode', () => {
  test.each([
    [undefined, true],
    [{ id: 'f', type: 'folder' }, true],
    [{ id: 's', type: 'sampleGroup' }, false],
    [{ id: 'c', type: 'container' }, false],
  ])('selection %j: globe %j', (selected, globe) => {
    expect(isGlobeMode(selected)).toBe(globe);
  });

  test('a sampling event replaces the globe by its view; clearing the selection brings the globe back', () => {
    render(<MainLayout />, { wrapper: Providers });
    expect(screen.getByRole('region', { name: 'Globe' })).toBeTruthy();
    act(() => useUiStore.getState().setSelectedLeftItem({ id: 's', type: 'sampleGroup' }));
    expect(screen.queryByRole('region', { name: 'Globe' })).toBeNull();
    expect(screen.getByRole('main', { name: 'Sample view' })).toBeTruthy();
    act(() => useUiStore.getState().setSelectedLeftItem(null));
    expect(screen.getByRole('region', { name: 'Globe' })).toBeTruthy();
  });
});

test('the chat button sends the four arguments; a refusal shows until the next click', async () => {
  const invoke = vi
    .fn()
    .mockRejectedValueOnce('API error 401 Unauthorized: bad key')
    .mockReturnValueOnce(new Promise(() => undefined));
  window.__BRINEWELL__ = { invoke, event: { listen: vi.fn() } };
  useAuthStore.setState({ user: { id: 'u1', email: 'r@sea.test' } as never, userId: 'u1', organizationId: 'org-1' });
  const user = userEvent.setup();
  render(<ChatButton />);
  await user.click(screen.getByRole('button', { name: 'Open Chatbot' }));
  expect(invoke).toHaveBeenCalledWith('create_chatbot_session', { api_key: expect.any(String), email: 'r@sea.test', user_id: 'u1', org_id: 'org-1' });
  expect((await screen.findByRole('status')).textContent).toBe('API error 401 Unauthorized: bad key');
  await user.click(screen.getByRole('button', { name: 'Open Chatbot' }));
  expect(screen.queryByRole('status')).toBeNull();
  expect(invoke).toHaveBeenCalledTimes(2);
});
