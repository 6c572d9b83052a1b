// The four groupings of the result rows and the keys their charts' bars carry.
import type { ResultRow } from './queries';

export const GROUPINGS = [
  { value: 'location', text: 'Group by Location' },
  { value: 'locationAndProximity', text: 'Group by Location & Proximity' },
  { value: 'proximity', text: 'Split by Proximity' },
  { value: 'locationProximityAndDate', text: 'Group by Location + Proximity + Date' },
] as const;
export type Grouping = (typeof GROUPINGS)[number]['value'];

export const UNKNOWN_LOCATION = 'Unknown';

export type KeyedRow = ResultRow & { groupKey: string };

export function locationLabelOf(labels: ReadonlyMap<string, string>, locId: string): string {
  return labels.get(locId) ?? UNKNOWN_LOCATION;
}

// A collection date as year-month-day; the start of 1970 (UTC) when missing, "NoDate" when unreadable.
function dateKey(date: string | null): string {
  const parsed = new Date(date || 0);
  return Number.isNaN(parsed.getTime()) ? 'NoDate' : parsed.toISOString().slice(0, 10);
}

export function groupKeyOf(grouping: Grouping, row: ResultRow, labels: ReadonlyMap<string, string>): string {
  const label = locationLabelOf(labels, row.loc_id);
  switch (grouping) {
    case 'locationAndProximity':
      return `${label} (${row.proximity_group})`;
    case 'locationProximityAndDate':
      return `${label} (${row.proximity_group ?? 'UnknownProx'}) - ${dateKey(row.collection_date)}`;
    default:
      return label;
  }
}

export const withKeys = (rows: readonly ResultRow[], grouping: Grouping, labels: ReadonlyMap<string, string>): KeyedRow[] =>
  rows.map((row) => ({ ...row, groupKey: groupKeyOf(grouping, row, labels) }));

const labelPart = (key: string) => {
  const at = key.indexOf(' (');
  return at < 0 ? key : key.slice(0, at);
};

/** Records sorted by the label part of their key in locale order, then by the whole key. */
export function sortByLabel<T extends { location: string | number }>(records: T[]): T[] {
  return [...records].sort((a, b) => {
    const [ka, kb] = [String(a.location), String(b.location)];
    return labelPart(ka).localeCompare(labelPart(kb)) || ka.localeCompare(kb);
  });
}
