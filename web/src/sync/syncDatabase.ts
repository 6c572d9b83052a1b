// The one local database of a page load, and connecting it to the sync service.
import { browserPlatform, chooseStorageMode } from '../db/engine/storageMode';
import { WorkerConnection } from '../db/engine/workerConnection';
import { AppSchema } from '../db/schema';
import { backendConnector } from './backendConnector';
import { LocalReplica } from './localReplica';

export const DATABASE_NAME = 'powersync2';

export class SyncDatabase {
  static instance: LocalReplica | null = null;

  static getInstance(): LocalReplica {
    let failure: unknown;
    if (!SyncDatabase.instance) {
      try {
        const mode = chooseStorageMode(browserPlatform());
        SyncDatabase.instance = new LocalReplica({
          schema: AppSchema,
          openConnection: () => WorkerConnection.open(DATABASE_NAME, mode),
        });
      } catch (error) {
        failure = error;
        console.error('Failed to create the local database:', error instanceof Error ? error.message : error);
      }
    }
    if (!SyncDatabase.instance) throw new Error('The local database instance was not created', { cause: failure });
    return SyncDatabase.instance;
  }
}

export async function connectSyncDatabase(): Promise<void> {
  try {
    const db = SyncDatabase.getInstance();
    if (db.connected) return;
    await db.connect(backendConnector);
  } catch (error) {
    console.error('Failed to connect the local database:', error instanceof Error ? error.message : error);
  }
}
