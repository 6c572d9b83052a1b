// @vitest-environment happy-dom
import { act, cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { openMemoryEngine } from '../db/engine/memoryConnection';
import { AppSchema } from '../db/schema';
import { createQueryLayer } from '../db/query';
import { SyncDatabaseProvider } from './DatabaseContext';
import { LocalReplica } from './localReplica';
import { useQuery } from './useQuery';
import { syncStatusView, useSyncStatus } from './useSyncStatus';
import { initialSyncStatus } from './syncStatus';

let db: LocalReplica;
let n = 0;
beforeEach(() => {
  db = new LocalReplica({ schema: AppSchema, openConnection: () => openMemoryEngine(`hooks-${++n}.db`) });
});
afterEach(async () => {
  cleanup();
  await db.close();
});

const wrapper = ({ children }: { children: ReactNode }) => <SyncDatabaseProvider database={db}>{children}</SyncDatabaseProvider>;

describe('useSyncStatus', () => {
  test('before any synchronisation: "Never" and offline', () => {
    const { result } = renderHook(() => useSyncStatus(), { wrapper });
    expect(result.current).toEqual({
      isOnline: false,
      isSyncing: false,
      error: null,
      connectionStatus: 'offline',
      lastSyncFormatted: 'Never',
      hasSynced: false,
      needsSync: false,
    });
  });

  test.each([
    [{ connected: true }, 'connected', true, false, true],
    [{ connected: true, downloading: true }, 'syncing', true, true, true],
    [{ uploading: true }, 'syncing', true, true, true],
    [{ connected: true, hasSynced: true }, 'connected', true, false, false],
  ])('status %o reads as %s', (change, connectionStatus, isOnline, isSyncing, needsSync) => {
    const view = syncStatusView({ ...initialSyncStatus, ...change });
    expect(view).toMatchObject({ connectionStatus, isOnline, isSyncing, needsSync });
  });

  test('the last sync time reads as a relative time', () => {
    const view = syncStatusView({ ...initialSyncStatus, hasSynced: true, lastSyncedAt: new Date(Date.now() - 5 * 60_000) });
    expect(view.lastSyncFormatted).toBe('5 minutes ago');
  });
});

describe('useQuery', () => {
  function Names() {
    const { data, isLoading } = useQuery<{ name: string }>(createQueryLayer(db).selectFrom('organizations').select('name').orderBy('name'));
    return <p>{isLoading ? 'loading' : data.map((r) => r.name).join(',') || 'none'}</p>;
  }

  test('a component sees the rows of its live query after each change', async () => {
    render(<Names />, { wrapper });
    await waitFor(() => expect(screen.getByText('none')).toBeTruthy());
    await act(async () => {
      await db.execute("INSERT INTO organizations (id, name) VALUES ('b', 'Beta'), ('a', 'Alpha')");
    });
    await waitFor(() => expect(screen.getByText('Alpha,Beta')).toBeTruthy());
  });

  test('an error of the query reaches the component', async () => {
    const { result } = renderHook(() => useQuery('SELECT * FROM no_such_table'), { wrapper });
    await waitFor(() => expect(result.current.error?.message).toContain('no such table'));
    expect(result.current.isLoading).toBe(false);
  });
});
