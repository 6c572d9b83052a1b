// Hands the page's local database to every component.
import { createContext, useContext, type ReactNode } from 'react';
import type { SyncedDatabase } from './syncedDatabase';

const DatabaseContext = createContext<SyncedDatabase | null>(null);

export function SyncDatabaseProvider({ database, children }: { database: SyncedDatabase; children: ReactNode }) {
  return <DatabaseContext.Provider value={database}>{children}</DatabaseContext.Provider>;
}

export function useSyncDatabase(): SyncedDatabase {
  const database = useContext(DatabaseContext);
  if (!database) throw new Error('useSyncDatabase needs a SyncDatabaseProvider');
  return database;
}
