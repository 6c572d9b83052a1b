// The locations row of a filter panel: a searchable list to tick locations in, and, where asked,
// the chosen ones as chips that each remove their location.
import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import { Label } from './Label';
import { MultiSelectList } from './MultiSelectList';

export interface LocationFilterProps<T extends { id: string; label: string }> {
  locations: readonly T[];
  selected: readonly string[];
  onChange(selected: string[]): void;
  /** The button's text for the chosen locations (in the order of `locations`) and the chosen ids. */
  trigger(chosen: T[], selected: ReadonlySet<string>): ReactNode;
  searchPlaceholder: string;
  matches(location: T, search: string): boolean;
  chips?: boolean;
  className?: string;
}

export function LocationFilter<T extends { id: string; label: string }>({
  locations,
  selected,
  onChange,
  trigger,
  searchPlaceholder,
  matches,
  chips = false,
  className,
}: LocationFilterProps<T>) {
  const chosen = new Set(selected);
  const chosenLocations = locations.filter((l) => chosen.has(l.id));
  const toggle = (id: string) => onChange(chosen.has(id) ? selected.filter((x) => x !== id) : [...selected, id]);
  return (
    <div className={className ?? 'grid gap-1.5'}>
      <Label>Locations</Label>
      <MultiSelectList
        aria-label="Locations"
        items={locations}
        selected={chosen}
        onToggle={toggle}
        trigger={trigger(chosenLocations, chosen)}
        searchPlaceholder={searchPlaceholder}
        matches={matches}
      />
      {chips && chosen.size > 0 && (
        <div className="flex flex-wrap gap-1">
          {chosenLocations.map((l) => (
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
  );
}
