// The filters of the globe and the location summary: dates, locations and excluded events.
import { useState } from 'react';
import { DEFAULT_FILTERS, useUiStore, type Filters } from '../state/uiStore';
import { Button } from '../ui/Button';
import { DateField } from '../ui/DateField';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Label } from '../ui/Label';
import { LocationFilter } from '../ui/LocationFilter';
import { Switch } from '../ui/Switch';
import { matchesLocation } from './CreateSampleGroupDialog';
import { useFileTree } from './useFileTree';

export function FiltersDialog({ onClose }: { onClose(): void }) {
  const stored = useUiStore((s) => s.filters);
  const setFilters = useUiStore((s) => s.setFilters);
  const { enabledLocations } = useFileTree();
  const [copy, setCopy] = useState<Filters>(() => ({ ...stored, selectedLocations: [...stored.selectedLocations] }));

  const sorted = [...enabledLocations].sort((a, b) => a.label.localeCompare(b.label));

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>Filters</DialogTitle>
          <DialogDescription>Choose which sampling events the globe and the location summary show.</DialogDescription>
        </DialogHeader>
        <div className="grid gap-4">
          <div className="grid grid-cols-2 gap-3">
            <DateField
              label="Start Date"
              value={copy.startDate}
              onChange={(startDate) => setCopy((c) => ({ ...c, startDate }))}
              placeholder="Select start date..."
            />
            <DateField label="End Date" value={copy.endDate} onChange={(endDate) => setCopy((c) => ({ ...c, endDate }))} placeholder="Select end date..." />
          </div>
          <LocationFilter
            locations={sorted}
            selected={copy.selectedLocations}
            onChange={(selectedLocations) => setCopy((c) => ({ ...c, selectedLocations }))}
            trigger={(_, chosen) => (chosen.size > 0 ? `Selected (${chosen.size})` : 'Search locations...')}
            searchPlaceholder="Search location..."
            matches={matchesLocation}
            chips
          />
          <div className="flex items-center justify-between">
            <Label htmlFor="show-excluded">Show Excluded</Label>
            <Switch id="show-excluded" checked={copy.showExcluded} onCheckedChange={(on) => setCopy((c) => ({ ...c, showExcluded: on }))} />
          </div>
        </div>
        <DialogFooter>
          <Button
            variant="outline"
            onClick={() => {
              setCopy(DEFAULT_FILTERS);
              setFilters(DEFAULT_FILTERS);
              onClose();
            }}
          >
            Reset
          </Button>
          <Button
            onClick={() => {
              setFilters(copy);
              onClose();
            }}
          >
            Apply
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
