// The nodes of the sample organisation tree, at every depth the same way.
import { Ban, Database, Folder, FolderOpen, FlaskConical } from 'lucide-react';
import { cn } from '../ui/cn';
import type { FileTreeNode } from './buildFileTree';
import { NodeActionsMenu } from './NodeActionsMenu';
import { PenguinIcon } from './PenguinIcon';

export interface FileNodeTreeProps {
  nodes: readonly FileTreeNode[];
  expanded: ReadonlySet<string>;
  selectedId: string | undefined;
  canModify: boolean;
  canDelete: boolean;
  onClick(node: FileTreeNode): void;
  onMove(node: FileTreeNode): void;
  onDelete(node: FileTreeNode): void;
  depth?: number;
}

function NodeIcon({ node, open }: { node: FileTreeNode; open: boolean }) {
  if (node.type === 'folder') return open ? <FolderOpen className="text-amber-500" aria-hidden /> : <Folder className="text-amber-500" aria-hidden />;
  if (node.type === 'container') return <Database className="text-violet-500" aria-hidden />;
  if (node.excluded) return <Ban className="text-red-500" aria-label="Excluded" />;
  if (node.penguin_present) return <PenguinIcon />;
  return <FlaskConical className="text-cyan-500" aria-hidden />;
}

export function FileNodeTree(props: FileNodeTreeProps) {
  const { nodes, expanded, selectedId, canModify, canDelete, onClick, onMove, onDelete, depth = 0 } = props;
  return (
    <ul role={depth === 0 ? 'tree' : 'group'} aria-label={depth === 0 ? 'Samples' : undefined} className="flex flex-col gap-px">
      {nodes.map((node) => {
        const open = expanded.has(node.id);
        const hasChildren = node.children.length > 0;
        const selected = node.id === selectedId;
        return (
          <li key={node.id} role="treeitem" aria-selected={selected} aria-expanded={hasChildren ? open : undefined} aria-label={node.name}>
            <div
              className={cn(
                'group/node flex h-8 items-center gap-1 rounded-md pr-1 text-sm transition-colors hover:bg-sidebar-accent',
                'has-[>button:first-child:focus-visible]:ring-2 has-[>button:first-child:focus-visible]:ring-inset has-[>button:first-child:focus-visible]:ring-sidebar-ring',
                selected && 'bg-sidebar-primary text-sidebar-primary-foreground hover:bg-sidebar-primary/90',
              )}
              style={{ paddingLeft: `${0.5 + depth * 1}rem` }}
            >
              <button
                type="button"
                aria-label={node.name}
                className="flex min-w-0 flex-1 items-center gap-2 text-left outline-none [&_svg]:size-4 [&_svg]:shrink-0"
                onClick={() => onClick(node)}
              >
                <NodeIcon node={node} open={open} />
                <span className="truncate">{node.name}</span>
                {node.type === 'sampleGroup' && node.proximity_category && (
                  <span className={cn('shrink-0 text-xs', selected ? 'text-sidebar-primary-foreground/70' : 'text-muted-foreground')}>
                    {node.proximity_category}
                  </span>
                )}
              </button>
              {(canModify || canDelete) && (
                <NodeActionsMenu name={node.name} canModify={canModify} canDelete={canDelete} onMove={() => onMove(node)} onDelete={() => onDelete(node)} />
              )}
            </div>
            {hasChildren && open && <FileNodeTree {...props} nodes={node.children} depth={depth + 1} />}
          </li>
        );
      })}
    </ul>
  );
}
