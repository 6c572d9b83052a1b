import { afterEach, expect, test, vi } from 'vitest';

const storageFailure = new Error('No storage for the local database');
vi.mock('../db/engine/storageMode', () => ({
  browserPlatform: () => 'Linux',
  chooseStorageMode: () => {
    throw storageFailure;
  },
}));
vi.mock('./backendConnector', () => ({ backendConnector: {} }));

const { SyncDatabase } = await import('./syncDatabase');

afterEach(() => vi.restoreAllMocks());

test('a database that cannot be created is reported with the reason as its cause', () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  let error: Error | undefined;
  try {
    SyncDatabase.getInstance();
  } catch (caught) {
    error = caught as Error;
  }
  expect(error?.message).toBe('The local database instance was not created');
  expect(error?.cause).toBe(storageFailure);
  expect(logged).toHaveBeenCalledWith('Failed to create the local database:', 'No storage for the local database');
  expect(SyncDatabase.instance).toBeNull();
});
