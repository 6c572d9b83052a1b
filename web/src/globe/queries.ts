// The globe's SQL: the points query and the six queries behind the location summary.
import { sql } from 'kysely';
import type { QueryLayer } from '../db/query';
import { DataType } from '../db/schema/enums';
import type { Filters } from '../state/uiStore';

/** One row of the points query: an enabled sampling location. */
export interface PointRow {
  id: string;
  lat: number | null;
  long: number | null;
  label: string;
  char_id: string;
}

/**
 * Enabled locations, each once, ordered by label; narrowed to the chosen locations and to those
 * with a sampling event inside the date bounds. Parameters bind as ids, start date, end date.
 */
export function pointsQuery(q: QueryLayer, { selectedLocations, startDate, endDate }: Pick<Filters, 'selectedLocations' | 'startDate' | 'endDate'>) {
  return (
    q
      .selectFrom('sample_locations as l')
      .select(['l.id', 'l.lat', 'l.long', 'l.label', 'l.char_id'])
      .distinct()
      .where('l.is_enabled', '=', sql.lit(1))
      .$if(selectedLocations.length > 0, (b) => b.where('l.id', 'in', selectedLocations))
      // one pass over the sampling events (not one per location), whatever the number of locations
      .$if(Boolean(startDate || endDate), (b) =>
        b.where('l.id', 'in', (eb) =>
          eb
            .selectFrom('sample_group_metadata as g')
            .select('g.loc_id')
            .$if(Boolean(startDate), (s) => s.where('g.collection_date', '>=', startDate!))
            .$if(Boolean(endDate), (s) => s.where('g.collection_date', '<=', endDate!)),
        ),
      )
      .orderBy('l.label', 'asc')
  );
}

const nothing = sql<boolean>`0 = 1`;

/** The runs of one data type among these sampling events (every state counts). */
export function runsQuery(q: QueryLayer, sampleIds: string[], dataType: DataType) {
  return q
    .selectFrom('processed_data_improved')
    .select(['id', 'sample_id'])
    .where('data_type', '=', dataType)
    .where(sampleIds.length > 0 ? (eb) => eb('sample_id', 'in', sampleIds) : nothing);
}

export function castRowsQuery(q: QueryLayer, runIds: string[]) {
  return q
    .selectFrom('processed_ctd_rbr_data_values')
    .select(['depth', 'temperature', 'salinity'])
    .where(runIds.length > 0 ? (eb) => eb('processed_data_id', 'in', runIds) : nothing);
}

export function ammoniaRowsQuery(q: QueryLayer, runIds: string[]) {
  return q
    .selectFrom('processed_nutrient_ammonia_data')
    .select(['ammonium'])
    .where(runIds.length > 0 ? (eb) => eb('processed_data_id', 'in', runIds) : nothing);
}

export function reportRowsQuery(q: QueryLayer, runIds: string[]) {
  return q
    .selectFrom('processed_kraken_uniq_report')
    .select(['tax_name', 'percentage', 'rank'])
    .where(runIds.length > 0 ? (eb) => eb('processed_data_id', 'in', runIds) : nothing);
}
