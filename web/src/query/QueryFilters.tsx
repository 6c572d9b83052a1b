// The query builder's filter panel: ranks, locations, dates, thresholds and the intra switch.
import { TaxonomicRank } from '../db/schema/enums';
import { DateField } from '../ui/DateField';
import { Label } from '../ui/Label';
import { LocationFilter } from '../ui/LocationFilter';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/Select';
import { Slider } from '../ui/Slider';
import { Switch } from '../ui/Switch';
import type { QueryState, SetQueryState } from './queryState';

const RANKS = Object.values(TaxonomicRank);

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
  return (
    <div className="grid gap-5 md:grid-cols-2 xl:grid-cols-4">
      <RankSelect label="Taxonomic Rank (to Display)" value={state.selectedRank} onChange={(selectedRank) => set({ selectedRank })} />
      <RankSelect label="Shade by Rank" value={state.colorShadeRank} onChange={(colorShadeRank) => set({ colorShadeRank })} />
      <LocationFilter
        className="grid gap-1.5 md:col-span-2"
        locations={locations}
        selected={state.selectedLocations}
        onChange={(selectedLocations) => set({ selectedLocations })}
        trigger={(chosen) => (chosen.length > 0 ? chosen.map((l) => l.label).join(', ') : 'Select locations...')}
        searchPlaceholder="Search locations..."
        matches={(l, search) => l.label.toLowerCase().includes(search.toLowerCase())}
      />
      <DateField label="Start Date" value={state.startDate} onChange={(startDate) => set({ startDate })} placeholder="Select start date..." />
      <DateField label="End Date" value={state.endDate} onChange={(endDate) => set({ endDate })} placeholder="Select end date..." />
      <div className="grid gap-2">
        <Label>
          Minimum Read Percentage: <span className="tabular-nums">{state.minReadPercentage}%</span>
        </Label>
        <Slider
          aria-label="Minimum Read Percentage"
          min={0}
          max={100}
          step={1}
          value={state.minReadPercentage}
          onValueChange={(minReadPercentage) => set({ minReadPercentage })}
        />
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
