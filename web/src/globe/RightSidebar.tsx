// The location summary on the right: shown while a location is chosen and the sidebar is open.
import { useMemo, useState } from 'react';
import { useUiStore } from '../state/uiStore';
import { useFileTree } from '../tree/useFileTree';
import { Sidebar, SidebarContent } from '../ui/Sidebar';
import { LocationSummary } from './LocationSummary';
import { computeSummary, emptySummary, samplesOfLocation } from './summary';
import { useLocationData } from './useLocationData';

export const INITIAL_THRESHOLD = 25;

export function RightSidebar() {
  const selected = useUiStore((s) => s.selectedRightItem);
  const collapsed = useUiStore((s) => s.isRightSidebarCollapsed);
  const toggle = useUiStore((s) => s.toggleRightSidebar);
  const filters = useUiStore((s) => s.filters);
  const { sampleGroups } = useFileTree();
  const [threshold, setThreshold] = useState(INITIAL_THRESHOLD);

  const samples = useMemo(() => (selected ? samplesOfLocation(sampleGroups.values(), selected.id, filters) : []), [selected, sampleGroups, filters]);
  const sampleIds = useMemo(() => samples.map((s) => s.id), [samples]);
  const { casts, ammonium, reports } = useLocationData(sampleIds);
  const summary = useMemo(
    () => (selected && samples.length > 0 ? computeSummary(casts, ammonium, reports, threshold) : emptySummary()),
    [selected, samples.length, casts, ammonium, reports, threshold],
  );

  if (!selected) return null;
  return (
    <Sidebar side="right" floating hideWhenCollapsed open={!collapsed} onToggle={toggle} aria-label="Location summary" className="w-[24rem]">
      <SidebarContent className="pb-16">
        <LocationSummary location={selected} summary={summary} samples={samples} threshold={threshold} onThresholdChange={setThreshold} />
      </SidebarContent>
    </Sidebar>
  );
}
