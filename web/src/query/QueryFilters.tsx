// The query builder's filter panel: ranks, locations, dates, thresholds and the intra switch.
import { format, parseISO } from 'date-fns';
import { TaxonomicRank } from '../db/schema/enums';
import { DatePicker } from '../ui/DatePicker';
import { Label } from '../ui/Label';
import { MultiSelectList } from '../ui/MultiSelectList';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/Select';
import { Slider } from '../ui/Slider';
import { Switch } from '../ui/Switch';
import type { QueryState, SetQueryState } from './queryState';

const RANKS = Object.values(TaxonomicRank);
const toDay = (text: string | null) => (text ? parseISO(text) : undefined);
const toText = (day: Date | undefined) => (day ? format(day, 'yyyy-MM-dd') : null);

export interface QueryFiltersProps {
  state: QueryState;
  set: SetQueryState;
  locations: readonly { id: string; label: string }[];
}

function RankSelect({ label, value, onChange }: { label: string; value: TaxonomicRank; onChange(rank: TaxonomicRank): void }) {
  return (
    <div className="grid gap-1.5">
      <Label>{label}</Label>
      <Select value={value} onValueChange={(v) => onChange(v as TaxonomicRank)}>
        <SelectTrigger aria-label={label}>
          <SelectValue placeholder="Choose rank..." />
        </SelectTrigger>
        <SelectContent>
          {RANKS.map((rank) => (
            <SelectItem key={rank} value={rank}>
              {rank}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}

export function QueryFilters({ state, set, locations }: QueryFiltersProps) {
  const chosen = new Set(state.selectedLocations);
  const chosenLabels = locations.filter((l) => chosen.has(l.id)).map((l) => l.label);
  const toggle = (id: string) =>
    set({ selectedLocations: chosen.has(id) ? state.selectedLocations.filter((x) => x !== id) : [...state.selectedLocations, id] });

  return (
    <div className="grid gap-5 md:grid-cols-2 xl:grid-cols-4">
      <RankSelect label="Taxonomic Rank (to Display)" value={state.selectedRank} onChange={(selectedRank) => set({ selectedRank })} />
      <RankSelect label="Shade by Rank" value={state.colorShadeRank} onChange={(colorShadeRank) => set({ colorShadeRank })} />
      <div className="grid gap-1.5 md:col-span-2">
        <Label>Locations</Label>
        <MultiSelectList
          aria-label="Locations"
          items={locations}
          selected={chosen}
          onToggle={toggle}
          trigger={chosenLabels.length > 0 ? chosenLabels.join(', ') : 'Select locations...'}
          searchPlaceholder="Search locations..."
          matches={(l, search) => l.label.toLowerCase().includes(search.toLowerCase())}
        />
      </div>
      <div className="grid gap-1.5">
        <Label>Start Date</Label>
        <DatePicker aria-label="Start Date" value={toDay(state.startDate)} onChange={(d) => set({ startDate: toText(d) })} placeholder="Select start date..." />
      </div>
      <div className="grid gap-1.5">
        <Label>End Date</Label>
        <DatePicker aria-label="End Date" value={toDay(state.endDate)} onChange={(d) => set({ endDate: toText(d) })} placeholder="Select end date..." />
      </div>
      <div className="grid gap-2">
        <Label>
          Minimum Read Percentage: <span className="tabular-nums">{state.minReadPercentage}%</span>
        </Label>
        <Slider aria-label="Minimum Read Percentage" min={0} max={100} step={1} value={state.minReadPercentage} onValueChange={(minReadPercentage) => set({ minReadPercentage })} />
      </div>
      <div className="grid gap-2">
        <Label>
          Minimum Coverage: <span className="tabular-nums">{state.minCoverage}</span>
        </Label>
        <Slider aria-label="Minimum Coverage" min={0} max={1} step={0.01} value={state.minCoverage} onValueChange={(minCoverage) => set({ minCoverage })} />
      </div>
      <div className="flex items-center gap-3 md:col-span-2 xl:col-span-4">
        <Switch id="intra-percent" checked={state.showAsIntraPercent} onCheckedChange={(showAsIntraPercent) => set({ showAsIntraPercent })} />
        <Label htmlFor="intra-percent">Show as Intra-location %</Label>
      </div>
    </div>
  );
}
