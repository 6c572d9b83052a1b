// The filters of the globe and the location summary: dates, locations and excluded events.
import { format, parseISO } from 'date-fns';
import { X } from 'lucide-react';
import { useState } from 'react';
import { DEFAULT_FILTERS, useUiStore, type Filters } from '../shell/uiStore';
import { Button } from '../ui/Button';
import { DatePicker } from '../ui/DatePicker';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Label } from '../ui/Label';
import { MultiSelectList } from '../ui/MultiSelectList';
import { Switch } from '../ui/Switch';
import { matchesLocation } from './CreateSampleGroupDialog';
import { useFileTree } from './useFileTree';

const toDay = (text: string | null) => (text ? parseISO(text) : undefined);
const toText = (day: Date | undefined) => (day ? format(day, 'yyyy-MM-dd') : null);

export function FiltersDialog({ onClose }: { onClose(): void }) {
  const stored = useUiStore((s) => s.filters);
  const setFilters = useUiStore((s) => s.setFilters);
  const { enabledLocations } = useFileTree();
  const [copy, setCopy] = useState<Filters>(() => ({ ...stored, selectedLocations: [...stored.selectedLocations] }));

  const sorted = [...enabledLocations].sort((a, b) => a.label.localeCompare(b.label));
  const chosen = new Set(copy.selectedLocations);
  const toggle = (id: string) =>
    setCopy((c) => ({ ...c, selectedLocations: chosen.has(id) ? c.selectedLocations.filter((x) => x !== id) : [...c.selectedLocations, id] }));

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>Filters</DialogTitle>
          <DialogDescription>Choose which sampling events the globe and the location summary show.</DialogDescription>
        </DialogHeader>
        <div className="grid gap-4">
          <div className="grid grid-cols-2 gap-3">
            <div className="grid gap-1.5">
              <Label>Start Date</Label>
              <DatePicker aria-label="Start Date" value={toDay(copy.startDate)} onChange={(d) => setCopy((c) => ({ ...c, startDate: toText(d) }))} placeholder="Select start date..." />
            </div>
            <div className="grid gap-1.5">
              <Label>End Date</Label>
              <DatePicker aria-label="End Date" value={toDay(copy.endDate)} onChange={(d) => setCopy((c) => ({ ...c, endDate: toText(d) }))} placeholder="Select end date..." />
            </div>
          </div>
          <div className="grid gap-1.5">
            <Label>Locations</Label>
            <MultiSelectList
              aria-label="Locations"
              items={sorted}
              selected={chosen}
              onToggle={toggle}
              trigger={chosen.size > 0 ? `Selected (${chosen.size})` : 'Search locations...'}
              searchPlaceholder="Search location..."
              matches={matchesLocation}
            />
            {chosen.size > 0 && (
              <div className="flex flex-wrap gap-1">
                {sorted
                  .filter((l) => chosen.has(l.id))
                  .map((l) => (
                    <span key={l.id} className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs text-secondary-foreground">
                      {l.label}
                      <button type="button" aria-label={`Remove ${l.label}`} onClick={() => toggle(l.id)}>
                        <X className="h-3 w-3" />
                      </button>
                    </span>
                  ))}
              </div>
            )}
          </div>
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
