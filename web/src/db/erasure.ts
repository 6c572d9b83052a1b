// The erasure at sign-out and reset: every local row, the upload queue, its notices, the server's
// state kept aside and the client's state, in the caller's one transaction, so that a cut leaves
// all of it or none. Nothing erased is uploaded, so the tables' delete capture triggers are dropped
// meanwhile: a table without a delete trigger is cleared at once, where with one SQLite visits and
// deletes each row. They are made again before the commit (a rollback brings them back as well).
import type { Schema } from './schema';
import type { SqlExecutor } from './sqlExecutor';
import { NOTICES, UPLOAD_QUEUE } from './clientTables';
import { forgetKeptAside } from './keptAside';
import { deleteCaptureTriggers, quoteIdentifier } from './localSchemaSql';

export async function eraseAll(tx: SqlExecutor, schema: Schema): Promise<void> {
  await tx.execute(`DELETE FROM ${UPLOAD_QUEUE}`);
  const triggers = schema.tables.flatMap(deleteCaptureTriggers);
  for (const trigger of triggers) await tx.execute(trigger.drop);
  for (const table of schema.tables) await tx.execute(`DELETE FROM main.${quoteIdentifier(table.name)}`);
  for (const trigger of triggers) await tx.execute(trigger.create);
  await forgetKeptAside(tx);
  await tx.execute('DELETE FROM ps_refused');
  await tx.execute(`DELETE FROM ${NOTICES}`);
  await tx.execute("DELETE FROM ps_kv WHERE key <> 'layout'");
}
