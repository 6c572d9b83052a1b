// The sample organisation tree from the flat file_nodes rows, in one pass over them.
import type { FileNodeRow, SampleGroupRow } from './types';

export interface FileTreeNode extends FileNodeRow {
  children: FileTreeNode[];
  /** Only on sampling events whose sample group exists. */
  excluded?: boolean;
  penguin_present?: boolean;
  proximity_category?: string | null;
}

/**
 * `nodes` must come in ascending `created_at` order (the query sorts them), so every children list
 * keeps that order. A node whose parent does not exist is left out, and so is everything below it.
 */
export function buildFileTree(nodes: readonly FileNodeRow[], sampleGroups: ReadonlyMap<string, SampleGroupRow>): FileTreeNode[] {
  const byId = new Map<string, FileTreeNode>();
  for (const row of nodes) {
    const node: FileTreeNode = { ...row, children: [] };
    const group = row.type === 'sampleGroup' && row.sample_group_id ? sampleGroups.get(row.sample_group_id) : undefined;
    if (group) {
      node.excluded = Boolean(group.excluded ?? false);
      node.penguin_present = group.penguin_present === 1;
      node.proximity_category = group.proximity_category ?? null;
    }
    byId.set(row.id, node);
  }
  const roots: FileTreeNode[] = [];
  for (const row of nodes) {
    const node = byId.get(row.id)!;
    if (!row.parent_id) roots.push(node);
    else byId.get(row.parent_id)?.children.push(node);
  }
  return roots;
}

/** The ids of a node and of every node below it. */
export function subtreeIds(node: FileTreeNode): Set<string> {
  const ids = new Set<string>();
  const stack = [node];
  while (stack.length) {
    const next = stack.pop()!;
    ids.add(next.id);
    stack.push(...next.children);
  }
  return ids;
}

export function findNode(roots: readonly FileTreeNode[], id: string): FileTreeNode | undefined {
  const stack = [...roots];
  while (stack.length) {
    const next = stack.pop()!;
    if (next.id === id) return next;
    stack.push(...next.children);
  }
  return undefined;
}

/**
 * The folders a node may move into, depth first (a folder, the folders below it, then the next).
 * The node itself and every folder below it are left out: moving there would make a cycle, which
 * would drop the whole cycle out of the tree.
 */
export function moveTargets(roots: readonly FileTreeNode[], movingId: string): FileTreeNode[] {
  const targets: FileTreeNode[] = [];
  const visit = (nodes: readonly FileTreeNode[]) => {
    for (const node of nodes) {
      if (node.id === movingId) continue;
      if (node.type === 'folder') targets.push(node);
      visit(node.children);
    }
  };
  visit(roots);
  return targets;
}

/** The ids of the folders from a root down to the node `id`, itself included; empty when it is not in the tree. */
export function pathTo(roots: readonly FileTreeNode[], id: string): string[] {
  for (const node of roots) {
    if (node.id === id) return [id];
    const below = pathTo(node.children, id);
    if (below.length > 0) return [node.id, ...below];
  }
  return [];
}
