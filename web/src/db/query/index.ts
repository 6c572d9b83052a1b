// The typed query layer over the local database.
import { Kysely } from 'kysely';
import { schemaTables } from '../schema';
import type { Database } from '../schema/database';
import type { LocalDatabase } from '../localDatabase';
import type { SqlExecutor } from '../sqlExecutor';
import { DefaultsPlugin } from './defaultsPlugin';
import { LocalDialect } from './dialect';

export type QueryLayer = Kysely<Database>;

export function createQueryLayer(db: LocalDatabase): QueryLayer {
  return new Kysely<Database>({ dialect: new LocalDialect(db), plugins: [new DefaultsPlugin(schemaTables)] });
}

export { nowText, newId } from './defaults';

/** Runs a statement of the query layer on `tx` (a transaction under way). */
export async function executeOn(tx: SqlExecutor, query: { compile(): { sql: string; parameters: readonly unknown[] } }): Promise<void> {
  const { sql, parameters } = query.compile();
  await tx.execute(sql, parameters as never);
}
