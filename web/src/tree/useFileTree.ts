// The sampling events, folders, containers and locations of the local database, live, with the
// writes the tree and the sample card make.
import { useCallback, useMemo } from 'react';
import { createQueryLayer } from '../db/query';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { useQuery } from '../sync/useQuery';
import { buildFileTree, type FileTreeNode } from './buildFileTree';
import {
  deleteNodeDeep,
  enabledLocationsQuery,
  fileNodesQuery,
  insertFileNode,
  insertSampleGroupWithNode,
  penguinDataQuery,
  sampleGroupsQuery,
  setParent,
  updateSampleGroupRow,
  type NewFileNode,
  type NewSampleGroup,
  type SampleGroupChanges,
} from './queries';
import type { FileNodeRow, LocationRow, PenguinDataRow, SampleGroupRow } from './types';

/** A file node as the dialogs give it; `droppable` may be a boolean. */
export type FileNodeInput = Omit<NewFileNode, 'droppable'> & { droppable: boolean | number };

/** A creation taken back before it was written. */
export class CreationCancelled extends Error {
  constructor() {
    super('The creation was cancelled.');
  }
}

/** The stored form of a node the dialogs give. */
const fileNodeRow = (node: FileNodeInput): NewFileNode => ({
  id: node.id,
  org_id: node.org_id,
  parent_id: node.parent_id ?? null,
  name: node.name,
  type: node.type,
  created_at: node.created_at,
  updated_at: node.updated_at,
  version: node.version,
  sample_group_id: node.sample_group_id ?? null,
  droppable: node.droppable === true || node.droppable === 1 ? 1 : 0,
});

function failWith(fallback: string, failure: unknown): never {
  const message = failure instanceof Error && failure.message ? failure.message : fallback;
  console.error(message);
  throw failure instanceof Error ? failure : new Error(message, { cause: failure });
}

export function useFileTree() {
  const database = useSyncDatabase();
  const q = useMemo(() => createQueryLayer(database), [database]);

  const locationsQuery = useQuery<LocationRow>(enabledLocationsQuery(q));
  const groupsQuery = useQuery<SampleGroupRow>(sampleGroupsQuery(q));
  const penguinQuery = useQuery<PenguinDataRow>(penguinDataQuery(q));
  const nodesQuery = useQuery<FileNodeRow>(fileNodesQuery(q));

  const locations = locationsQuery.data;
  const enabledLocations = useMemo(() => locations.filter((l) => Boolean(l.is_enabled)), [locations]);
  const sampleGroups = useMemo(() => {
    const map = new Map<string, SampleGroupRow>();
    for (const row of groupsQuery.data) map.set(row.id, row);
    return map;
  }, [groupsQuery.data]);
  const fileTree: FileTreeNode[] = useMemo(() => buildFileTree(nodesQuery.data, sampleGroups), [nodesQuery.data, sampleGroups]);

  const addFileNode = useCallback(
    async (node: FileNodeInput) => {
      try {
        await insertFileNode(q, fileNodeRow(node));
      } catch (failure) {
        failWith('Failed to add the node', failure);
      }
    },
    [q],
  );

  const moveNode = useCallback(
    async (id: string, parentId: string | null) => {
      try {
        await setParent(q, id, parentId);
      } catch (failure) {
        failWith('Failed to move the node', failure);
      }
    },
    [q],
  );

  const deleteNode = useCallback((id: string) => deleteNodeDeep(q, id), [q]);

  /**
   * Writes the event and its node in one transaction. A write waits its turn behind a save under
   * way; `cancelled`, asked once the turn has come, lets the dialog take it back before anything is written.
   */
  const createSampleGroup = useCallback(
    async (row: NewSampleGroup, node: FileNodeInput, cancelled: () => boolean = () => false) => {
      await database.writeTransaction(async (tx) => {
        if (cancelled()) throw new CreationCancelled();
        await insertSampleGroupWithNode(q, tx, row, fileNodeRow(node));
      });
    },
    [database, q],
  );

  const updateSampleGroup = useCallback(
    async (id: string, changes: SampleGroupChanges) => {
      const present = Object.fromEntries(Object.entries(changes).filter(([, value]) => value !== undefined)) as SampleGroupChanges;
      if (Object.keys(present).length === 0) throw new Error('No changes to write');
      await updateSampleGroupRow(q, id, present);
    },
    [q],
  );

  const getLocationById = useCallback((id: string) => locations.find((l) => l.id === id) ?? null, [locations]);

  const setError = useCallback((message: string) => console.error(message), []);

  const queries = [locationsQuery, groupsQuery, penguinQuery, nodesQuery];
  return {
    locations,
    enabledLocations,
    sampleGroups,
    penguinData: penguinQuery.data,
    fileTree,
    loading: queries.some((x) => x.isLoading),
    error: queries.find((x) => x.error)?.error ?? null,
    addFileNode,
    moveNode,
    deleteNode,
    createSampleGroup,
    updateSampleGroup,
    getLocationById,
    setError,
  };
}

export type FileTree = ReturnType<typeof useFileTree>;
