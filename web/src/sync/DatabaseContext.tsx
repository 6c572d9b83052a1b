// Hands the page's local database to every component.
import { createContext, useContext, type ReactNode } from 'react';
import type { LocalReplica } from './localReplica';

const DatabaseContext = createContext<LocalReplica | null>(null);

export function SyncDatabaseProvider({ database, children }: { database: LocalReplica; children: ReactNode }) {
  return <DatabaseContext.Provider value={database}>{children}</DatabaseContext.Provider>;
}

export function useSyncDatabase(): LocalReplica {
  const database = useContext(DatabaseContext);
  if (!database) throw new Error('useSyncDatabase needs a SyncDatabaseProvider');
  return database;
}
