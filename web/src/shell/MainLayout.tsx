// The signed-in screen: the globe behind floating sidebars, or the tree beside the selected
// item's view; store errors become one "Error" toast.
import { useEffect } from 'react';
import { AccountPanel } from '../auth/AccountPanel';
import { useAuthStore } from '../state/authStore';
import { useAuth } from '../auth/useAuth';
import { UploadNotices } from '../sync/UploadNotices';
import { useFileTree } from '../tree/useFileTree';
import { toast } from '../ui/toastStore';
import { ChatButton } from './ChatButton';
import { ERROR_MESSAGE_MS, useUiStore, type SelectedTreeNode } from '../state/uiStore';
import { GlobeArea, ItemViewArea, LeftSidebarSlot, RightSidebarSlot } from './layoutSlots';

/** Globe mode: nothing selected, or a folder (anything but a sampling event or a container). */
export function isGlobeMode(selected: SelectedTreeNode | undefined): boolean {
  return !selected || (selected.type !== 'sampleGroup' && selected.type !== 'container');
}

// Errors of other stores join here as their hooks land.
export function useShownError(): string | null {
  const { error: authError } = useAuth();
  const { error: treeError } = useFileTree();
  const uiError = useUiStore((s) => s.errorMessage);
  return authError || treeError?.message || uiError || null;
}

export function MainLayout() {
  const shown = useShownError();
  const selected = useUiStore((s) => s.selectedLeftItem);
  const showAccount = useUiStore((s) => s.showAccountActions);

  useEffect(() => {
    if (!shown) return;
    toast({ title: 'Error', description: shown, variant: 'destructive' });
    const timer = setTimeout(() => {
      useUiStore.setState({ errorMessage: null });
      useAuthStore.getState().setError(null);
    }, ERROR_MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [shown]);

  const globe = isGlobeMode(selected);
  return (
    <div className="relative h-screen w-screen overflow-hidden bg-background" data-layout={globe ? 'globe' : 'item'}>
      {globe && <GlobeArea />}
      {/* the left sidebar keeps its place in both modes, so its open folders survive a selection */}
      <div className={globe ? 'contents' : 'flex h-full w-full'}>
        <LeftSidebarSlot floating={globe} />
        {!globe && <ItemViewArea selected={selected!} />}
      </div>
      {globe && <RightSidebarSlot />}
      <ChatButton />
      <UploadNotices />
      {showAccount && <AccountPanel />}
    </div>
  );
}
