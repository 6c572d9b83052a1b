// The report as a tree: taxa with children are folders, top taxa open at first.
import { FlaskConical, Folder, FolderOpen } from 'lucide-react';
import { useState } from 'react';
import type { HierarchyNode } from './analysis';
import { formatCount, formatPercent } from './formats';

function NodeLine({ node, top }: { node: HierarchyNode; top: boolean }) {
  const [open, setOpen] = useState(top);
  const folder = node.children.length > 0;
  const Icon = folder ? (open ? FolderOpen : Folder) : FlaskConical;
  const line = (
    <>
      <Icon className={`h-4 w-4 shrink-0 ${folder ? 'text-amber-500' : 'text-emerald-500'}`} aria-hidden />
      <span className="font-semibold">{node.name}</span>
      <span className="text-muted-foreground">({node.rank})</span>
      <span className="tabular-nums">{formatPercent(node.percentage)}</span>
      <span className="tabular-nums text-muted-foreground">{formatCount(node.reads)} reads</span>
    </>
  );
  return (
    <li role="treeitem" aria-expanded={folder ? open : undefined} aria-label={node.name}>
      {folder ? (
        <button type="button" className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-muted" onClick={() => setOpen(!open)}>
          {line}
        </button>
      ) : (
        <div className="flex items-center gap-2 px-2 py-1 text-sm">{line}</div>
      )}
      {folder && open && (
        <ul role="group" className="ml-4 border-l border-border pl-2">
          {node.children.map((child) => (
            <NodeLine key={child.id} node={child} top={false} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function HierarchyTab({ forest, total }: { forest: readonly HierarchyNode[]; total: number }) {
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">Total nodes: {total}</p>
      <ul role="tree" aria-label="Taxonomy hierarchy" className="max-h-[800px] overflow-auto rounded-lg border p-2">
        {forest.map((node) => (
          <NodeLine key={node.id} node={node} top />
        ))}
      </ul>
    </div>
  );
}
