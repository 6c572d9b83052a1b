// Which sampling events pass the filters, and which locations the globe therefore draws.
import type { Filters } from '../state/uiStore';
import type { SampleGroupRow } from '../tree/types';
import type { PointRow } from './queries';

export interface GlobePoint {
  lat: number;
  lng: number;
  name: string;
  id: string;
}

type FilteredGroup = Pick<SampleGroupRow, 'loc_id' | 'collection_date'> & { excluded: number | boolean | null };

// The calendar day of a date text, so "2024-03-05T10:00" and "2024-03-05" compare as one day.
const dayOf = (text: string) => text.slice(0, 10);

/** A sampling event passes when it is not excluded (or excluded ones are shown) and lies inside the date bounds. */
export function passesFilters(group: FilteredGroup, { showExcluded, startDate, endDate }: Filters): boolean {
  const excluded = group.excluded === true || group.excluded === 1;
  if (excluded && !showExcluded) return false;
  if (!group.collection_date) return true;
  const day = dayOf(group.collection_date);
  if (startDate && day < dayOf(startDate)) return false;
  if (endDate && day > dayOf(endDate)) return false;
  return true;
}

/** The points query's locations that have coordinates and at least one passing sampling event, in query order. */
export function visiblePoints(rows: readonly PointRow[], groups: Iterable<FilteredGroup>, filters: Filters): GlobePoint[] {
  const passing = new Set<string>();
  for (const group of groups) if (!passing.has(group.loc_id) && passesFilters(group, filters)) passing.add(group.loc_id);
  const points: GlobePoint[] = [];
  for (const row of rows) {
    if (row.lat === null || row.lat === undefined || row.long === null || row.long === undefined) continue;
    if (passing.has(row.id)) points.push({ lat: row.lat, lng: row.long, name: row.label, id: row.id });
  }
  return points;
}
