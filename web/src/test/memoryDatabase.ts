// A local database over memory with the application's schema, for tests under Node.
import { openMemoryEngine } from '../db/engine/memoryConnection';
import { AppSchema } from '../db/schema';
import { LocalDatabase } from '../db/localDatabase';

let counter = 0;

export async function memoryDatabase(): Promise<LocalDatabase> {
  const db = new LocalDatabase({ schema: AppSchema, openConnection: () => openMemoryEngine(`test-${++counter}.db`) });
  await db.init();
  return db;
}
