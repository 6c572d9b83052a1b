// The location summary: the sampling events of the chosen location and the figures drawn from
// their casts, ammonium values and sequence reports.
import type { Filters } from '../state/uiStore';
import type { SampleGroupRow } from '../tree/types';
import { passesFilters } from './points';

export interface AmmoniumStats {
  average: number | null;
  min: number | null;
  max: number | null;
  count: number;
}

export interface LocationSummary {
  average_temperature: number | null;
  average_salinity: number | null;
  ammonium_stats: AmmoniumStats;
  species_data: Map<string, number>;
}

export const emptySummary = (): LocationSummary => ({
  average_temperature: null,
  average_salinity: null,
  ammonium_stats: { average: null, min: null, max: null, count: 0 },
  species_data: new Map(),
});

export interface CastValues {
  depth: number | null;
  temperature: number | null;
  salinity: number | null;
}
export interface ReportValues {
  tax_name: string;
  percentage: number | null;
  rank: string;
}

/** Casts in the upper two metres count; so does a depth of exactly 2. */
export const SURFACE_DEPTH_M = 2;
export const MAX_SPECIES_LISTED = 100;

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function mean(values: number[]): number | null {
  if (values.length === 0) return null;
  let sum = 0;
  for (const v of values) sum += v;
  return sum / values.length;
}

/**
 * The chosen location's sampling events, in the order given (created_at ascending): none when
 * the location filter names other locations; excluded ones only with "Show Excluded"; none
 * outside the date bounds.
 */
export function samplesOfLocation<G extends SampleGroupRow>(groups: Iterable<G>, locationId: string, filters: Filters): G[] {
  if (filters.selectedLocations.length > 0 && !filters.selectedLocations.includes(locationId)) return [];
  const out: G[] = [];
  for (const group of groups) if (group.loc_id === locationId && passesFilters(group, filters)) out.push(group);
  return out;
}

export function computeSummary(
  casts: readonly CastValues[],
  ammonium: readonly { ammonium: number | null }[],
  reports: readonly ReportValues[],
  threshold: number,
): LocationSummary {
  const temperatures: number[] = [];
  const salinities: number[] = [];
  for (const row of casts) {
    if (!isNumber(row.depth) || row.depth > SURFACE_DEPTH_M) continue;
    if (isNumber(row.temperature)) temperatures.push(row.temperature);
    if (isNumber(row.salinity)) salinities.push(row.salinity);
  }

  const values = ammonium.map((r) => r.ammonium).filter(isNumber);
  let min: number | null = null;
  let max: number | null = null;
  for (const v of values) {
    if (min === null || v < min) min = v;
    if (max === null || v > max) max = v;
  }

  const species = new Map<string, number>();
  for (const row of reports) {
    if (row.rank !== 'species' || !isNumber(row.percentage) || row.percentage <= threshold) continue;
    species.set(row.tax_name, (species.get(row.tax_name) ?? 0) + 1);
  }

  return {
    average_temperature: mean(temperatures),
    average_salinity: mean(salinities),
    ammonium_stats: { average: mean(values), min, max, count: values.length },
    species_data: species,
  };
}

/** The species listed: largest count first, ties in order of first occurrence, at most 100. */
export function listedSpecies(species: Map<string, number>): [string, number][] {
  // Array.prototype.sort is stable, and a Map iterates in insertion order.
  return [...species.entries()].sort((a, b) => b[1] - a[1]).slice(0, MAX_SPECIES_LISTED);
}
