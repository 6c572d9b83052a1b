// The places of the main layout that the tree, the globe, the location summary and the item
// views fill.
import { GlobeComponent } from '../globe/GlobeComponent';
import { RightSidebar } from '../globe/RightSidebar';
import { ContainerView } from '../query/ContainerView';
import { SampleGroupView } from '../sample/SampleGroupView';
import { LeftSidebar } from '../tree/LeftSidebar';
import type { SelectedTreeNode } from '../state/uiStore';

/** Fills the whole window behind everything else in globe mode. */
export function GlobeArea() {
  return <GlobeComponent />;
}

/** The left sidebar: floats over the globe, or keeps its place beside an item view. */
export function LeftSidebarSlot({ floating = false }: { floating?: boolean }) {
  return <LeftSidebar floating={floating} />;
}

/** The location summary over the globe's right edge, shown while a location is chosen. */
export function RightSidebarSlot() {
  return <RightSidebar />;
}

/** The selected sampling event's or container's view; it fills the rest and scrolls by itself. */
export function ItemViewArea({ selected }: { selected: SelectedTreeNode }) {
  return (
    <main aria-label={selected.type === 'container' ? 'Container view' : 'Sample view'} data-slot="item-view" className="min-w-0 flex-1 overflow-y-auto p-6 pb-20">
      {selected.type === 'sampleGroup' && <SampleGroupView />}
      {selected.type === 'container' && <ContainerView />}
    </main>
  );
}
