// The places of the main layout that the tree, the globe, the location summary and the item
// views fill. Until those land, each slot holds a quiet placeholder of its own size.
import { Globe2 } from 'lucide-react';
import { SampleGroupView } from '../sample/SampleGroupView';
import { LeftSidebar } from '../tree/LeftSidebar';
import { useUiStore, type SelectedTreeNode } from './uiStore';

/** Fills the whole window behind everything else in globe mode. */
export function GlobeArea() {
  return (
    <section aria-label="Globe" data-slot="globe" className="absolute inset-0 flex items-center justify-center bg-gradient-to-br from-background via-muted/40 to-background">
      <div className="flex flex-col items-center gap-3 text-muted-foreground">
        <Globe2 className="h-24 w-24 opacity-30" strokeWidth={1} />
        <p className="text-sm">Sampling locations appear here</p>
      </div>
    </section>
  );
}

/** The left sidebar: floats over the globe, or keeps its place beside an item view. */
export function LeftSidebarSlot({ floating = false }: { floating?: boolean }) {
  return <LeftSidebar floating={floating} />;
}

/** The location summary over the globe's right edge, shown while a location is chosen. */
export function RightSidebarSlot() {
  const collapsed = useUiStore((s) => s.isRightSidebarCollapsed);
  if (collapsed) return null;
  return <aside aria-label="Location summary" data-slot="right-sidebar" className="absolute bottom-4 right-4 top-4 z-10 w-80 rounded-xl border bg-sidebar shadow-xl" />;
}

/** The selected sampling event's or container's view; it fills the rest and scrolls by itself. */
export function ItemViewArea({ selected }: { selected: SelectedTreeNode }) {
  return (
    <main aria-label={selected.type === 'container' ? 'Container view' : 'Sample view'} data-slot="item-view" className="min-w-0 flex-1 overflow-y-auto p-6">
      {selected.type === 'sampleGroup' && <SampleGroupView />}
    </main>
  );
}
