// The penguin census line of a sampling event's location.
import type { LocationRow, PenguinDataRow } from '../tree/types';

/** The note's text, or null when the location has no census with penguins counted. */
export function censusNote(location: LocationRow | null | undefined, penguinData: readonly PenguinDataRow[]): string | null {
  const ref = location?.external_penguin_data_id;
  if (ref === null || ref === undefined) return null;
  const census = penguinData.find((row) => String(row.id) === String(ref));
  if (!census || !(census.penguin_count > 0)) return null;
  const day = census.day ?? 'DD';
  const month = census.month ?? 'MM';
  return `Oceanities recorded ${census.penguin_count} ${census.common_name} ${census.count_type} on ${day}/${month}/${census.year}.`;
}
