// The tree's SQL: its four live queries and its writes.
import type { Insertable, Updateable } from 'kysely';
import { executeOn, type QueryLayer } from '../db/query';
import type { SqlExecutor } from '../db/sqlExecutor';
import type { Database } from '../db/schema/database';

export const enabledLocationsQuery = (q: QueryLayer) => q.selectFrom('sample_locations').selectAll().where('is_enabled', '=', 1);

export const sampleGroupsQuery = (q: QueryLayer) => q.selectFrom('sample_group_metadata').selectAll().orderBy('created_at', 'asc');

export const penguinDataQuery = (q: QueryLayer) => q.selectFrom('external_database_penguin_data').selectAll();

export const fileNodesQuery = (q: QueryLayer) => q.selectFrom('file_nodes').selectAll().orderBy('created_at', 'asc');

export type NewFileNode = Insertable<Database['file_nodes']>;
export type NewSampleGroup = Insertable<Database['sample_group_metadata']>;
export type SampleGroupChanges = Updateable<Database['sample_group_metadata']>;

export const insertFileNode = (q: QueryLayer, node: NewFileNode) => q.insertInto('file_nodes').values(node).execute();

/** A new sampling event and its tree node, in `tx` (one transaction under way). */
export async function insertSampleGroupWithNode(q: QueryLayer, tx: SqlExecutor, row: NewSampleGroup, node: NewFileNode): Promise<void> {
  await executeOn(tx, q.insertInto('sample_group_metadata').values(row));
  await executeOn(tx, q.insertInto('file_nodes').values(node));
}

export const setParent = (q: QueryLayer, id: string, parentId: string | null) =>
  q.updateTable('file_nodes').set({ parent_id: parentId }).where('id', '=', id).execute();

export const updateSampleGroupRow = (q: QueryLayer, id: string, changes: SampleGroupChanges) =>
  q.updateTable('sample_group_metadata').set(changes).where('id', '=', id).execute();

/**
 * Deletes a node; a folder's children go first, depth first. A sampling event takes its sample
 * group row along; rows that refer to the sample group (runs, measurements) stay as they are.
 */
export async function deleteNodeDeep(q: QueryLayer, id: string): Promise<void> {
  const node = await q.selectFrom('file_nodes').select(['type', 'sample_group_id']).where('id', '=', id).executeTakeFirst();
  if (!node) return;
  if (node.type === 'folder' && !node.sample_group_id) {
    const children = await q.selectFrom('file_nodes').select('id').where('parent_id', '=', id).orderBy('created_at', 'asc').execute();
    for (const child of children) await deleteNodeDeep(q, child.id);
  }
  if (node.sample_group_id) await q.deleteFrom('sample_group_metadata').where('id', '=', node.sample_group_id).execute();
  await q.deleteFrom('file_nodes').where('id', '=', id).execute();
}
