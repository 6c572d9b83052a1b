// The left sidebar: sync status, filters, account, settings and theme; the actions that create
// nodes; and the sample organisation tree.
import { CirclePlus, Database, Earth, Filter, FolderPlus, Menu, Settings, User } from 'lucide-react';
import { useCallback, useState } from 'react';
import { useAuthStore } from '../state/authStore';
import { SettingsDialog } from '../settings/SettingsDialog';
import { useUiStore, type SelectedTreeNode } from '../state/uiStore';
import { ThemeToggle } from '../theme/ThemeToggle';
import { Sidebar, SidebarContent, SidebarGroup, SidebarHeader, SidebarMenuButton, useSidebarExpanded } from '../ui/Sidebar';
import { refusalOf, type TreeAction } from './actionPermissions';
import { pathTo, type FileTreeNode } from './buildFileTree';
import { CreateContainerDialog, CreateFolderDialog } from './CreateNamedNodeDialog';
import { CreateSampleGroupDialog } from './CreateSampleGroupDialog';
import { FileNodeTree } from './FileNodeTree';
import { FiltersDialog } from './FiltersDialog';
import { MoveNodeDialog } from './MoveNodeDialog';
import { OnlineIndicator, SyncIndicator } from './SyncIndicators';
import { useFileTree } from './useFileTree';

type OpenDialog = 'samplingEvent' | 'folder' | 'container' | 'filters' | null;

function Brand({ onToggle }: { onToggle(): void }) {
  const expanded = useSidebarExpanded();
  return (
    <button type="button" aria-label="Toggle sidebar" onClick={onToggle} className="flex h-9 items-center gap-2 rounded-md px-2 text-left hover:bg-sidebar-accent">
      <Menu className="h-4 w-4 shrink-0" />
      {expanded && <span className="text-base font-semibold tracking-tight">Brinewell</span>}
    </button>
  );
}

function ThemeRow() {
  const expanded = useSidebarExpanded();
  return (
    <div className={expanded ? 'px-1 pt-1' : 'flex justify-center pt-1 [&_button]:h-8 [&_button]:w-8'}>
      <ThemeToggle />
    </div>
  );
}

/** Whether `id` is the node's own or that of a node below it. */
function holds(node: FileTreeNode, id: string): boolean {
  return node.id === id || node.children.some((child) => holds(child, id));
}

export function LeftSidebar({ floating = false }: { floating?: boolean }) {
  const collapsed = useUiStore((s) => s.isLeftSidebarCollapsed);
  const toggleLeftSidebar = useUiStore((s) => s.toggleLeftSidebar);
  const selected = useUiStore((s) => s.selectedLeftItem);
  const setSelectedLeftItem = useUiStore((s) => s.setSelectedLeftItem);
  const setErrorMessage = useUiStore((s) => s.setErrorMessage);
  const setShowAccountActions = useUiStore((s) => s.setShowAccountActions);
  const permissions = useAuthStore((s) => s.userPermissions);
  const { fileTree, deleteNode, moveNode } = useFileTree();

  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [moving, setMoving] = useState<FileTreeNode | null>(null);

  const allowed = useCallback(
    (action: TreeAction) => {
      const refusal = refusalOf(action, permissions);
      if (refusal) setErrorMessage(refusal);
      return !refusal;
    },
    [permissions, setErrorMessage],
  );
  const canCreate = refusalOf('newSamplingEvent', permissions) === null;
  const canModify = refusalOf('move', permissions) === null;
  const canDelete = refusalOf('delete', permissions) === null;

  const open = (which: OpenDialog, action: TreeAction) => () => {
    if (allowed(action)) setDialog(which);
  };

  const onClick = (node: FileTreeNode) => {
    setSelectedLeftItem(node as unknown as SelectedTreeNode);
    if (node.children.length === 0) return;
    setExpanded((was) => {
      const next = new Set(was);
      if (next.has(node.id)) next.delete(node.id);
      else next.add(node.id);
      return next;
    });
  };

  // A moved node shows where it went: its new folder and the folders above it open.
  const moveAndShow = async (id: string, parentId: string | null) => {
    await moveNode(id, parentId);
    if (!parentId) return;
    const opened = pathTo(fileTree, parentId);
    setExpanded((was) => new Set([...was, ...opened]));
  };

  const onDelete = async (node: FileTreeNode) => {
    if (!node.id || !allowed('delete')) return;
    try {
      await deleteNode(node.id);
      // a folder goes with everything below it: a selection among those goes too
      const selectedId = useUiStore.getState().selectedLeftItem?.id;
      if (selectedId !== undefined && holds(node, selectedId)) setSelectedLeftItem(undefined);
    } catch (failure) {
      setErrorMessage(String(failure));
    }
  };

  return (
    <Sidebar aria-label="Sample organisation" open={!collapsed} onToggle={toggleLeftSidebar} floating={floating} className="bg-sidebar/95 backdrop-blur">
      <SidebarHeader className="border-b border-sidebar-border">
        <Brand onToggle={toggleLeftSidebar} />
      </SidebarHeader>
      <SidebarContent>
        <SidebarGroup label="Meta">
          <SyncIndicator />
          <OnlineIndicator />
          <SidebarMenuButton icon={<Filter />} label="Filters" onClick={() => setDialog('filters')} />
          <SidebarMenuButton icon={<User />} label="Account" onClick={() => setShowAccountActions(true)} />
          <SidebarMenuButton icon={<Settings />} label="Settings" onClick={() => setSettingsOpen(true)} />
          <ThemeRow />
        </SidebarGroup>
        <SidebarGroup label="Actions">
          <SidebarMenuButton icon={<CirclePlus />} label="New Sampling Event" disabled={!canCreate} onClick={open('samplingEvent', 'newSamplingEvent')} />
          <SidebarMenuButton icon={<FolderPlus />} label="New Folder" disabled={!canCreate} onClick={open('folder', 'newFolder')} />
          <SidebarMenuButton icon={<Database />} label="New Container" disabled={!canCreate} onClick={open('container', 'newContainer')} />
          <SidebarMenuButton icon={<Earth />} label="Return to Globe" onClick={() => setSelectedLeftItem(undefined)} />
        </SidebarGroup>
        <SidebarGroup label="Samples" className="min-h-0 flex-1">
          {collapsed ? null : fileTree.length === 0 ? (
            <p className="px-2 py-3 text-sm text-muted-foreground">No items to display</p>
          ) : (
            <FileNodeTree
              nodes={fileTree}
              expanded={expanded}
              selectedId={selected?.id}
              canModify={canModify}
              canDelete={canDelete}
              onClick={onClick}
              onMove={(node) => allowed('move') && setMoving(node)}
              onDelete={(node) => void onDelete(node)}
            />
          )}
        </SidebarGroup>
      </SidebarContent>
      {dialog === 'samplingEvent' && <CreateSampleGroupDialog onClose={() => setDialog(null)} />}
      {dialog === 'folder' && <CreateFolderDialog onClose={() => setDialog(null)} />}
      {dialog === 'container' && <CreateContainerDialog onClose={() => setDialog(null)} />}
      {dialog === 'filters' && <FiltersDialog onClose={() => setDialog(null)} />}
      {moving && <MoveNodeDialog node={moving} tree={fileTree} moveNode={moveAndShow} onClose={() => setMoving(null)} />}
      <SettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} />
    </Sidebar>
  );
}
