// The query builder's live inputs and what it derives from them: the locations, the taxonomy
// map, the result rows, the chart records of each chart and the taxon colours.
import { useMemo } from 'react';
import { createQueryLayer } from '../db/query';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { useQuery } from '../sync/useQuery';
import { aggregateReads, type ChartRecord } from './aggregateReads';
import { taxaColours } from './colours';
import { sortByLabel, withKeys, type Grouping } from './grouping';
import { allLocationsQuery, resultRowsQuery, taxonomyQuery, type ResultRow } from './queries';
import type { QueryState } from './queryState';
import { buildTaxonomyMap } from './taxonomy';

export interface ChartSpec {
  title: string;
  data: ChartRecord[];
}

export const CHART_TITLES = {
  location: 'All Samples (Close + Far...)',
  locationAndProximity: 'Location & Proximity',
  close: 'Close Samples',
  nonClose: 'Non-Close Samples',
  locationProximityAndDate: 'Location + Proximity + Date',
} as const;

/** The charts of a grouping over the result rows, in drawing order. */
export function chartsOf(grouping: Grouping, rows: readonly ResultRow[], labels: ReadonlyMap<string, string>, intra: boolean): ChartSpec[] {
  const records = (subset: readonly ResultRow[], by: Grouping) => aggregateReads(withKeys(subset, by, labels), intra, 'groupKey');
  switch (grouping) {
    case 'locationAndProximity':
      return [{ title: CHART_TITLES.locationAndProximity, data: sortByLabel(records(rows, grouping)) }];
    case 'proximity':
      return [
        {
          title: CHART_TITLES.close,
          data: records(
            rows.filter((r) => r.proximity_group === 'Close'),
            'location',
          ),
        },
        {
          title: CHART_TITLES.nonClose,
          data: records(
            rows.filter((r) => r.proximity_group !== 'Close'),
            'location',
          ),
        },
      ];
    case 'locationProximityAndDate':
      return [{ title: CHART_TITLES.locationProximityAndDate, data: records(rows, grouping) }];
    default:
      return [{ title: CHART_TITLES.location, data: records(rows, 'location') }];
  }
}

export function useQueryResults(state: QueryState) {
  const database = useSyncDatabase();
  const q = useMemo(() => createQueryLayer(database), [database]);
  const locations = useQuery<{ id: string; label: string }>(allLocationsQuery(q)).data;
  const taxonomyRows = useQuery<{ id: string; parent_id: number; tax_name: string; rank: string }>(taxonomyQuery(q)).data;
  const rows = useQuery<ResultRow>(resultRowsQuery(q, state)).data;

  const labels = useMemo(() => new Map(locations.map((l) => [l.id, l.label])), [locations]);
  const taxonomy = useMemo(() => buildTaxonomyMap(taxonomyRows), [taxonomyRows]);
  const charts = useMemo(() => chartsOf(state.grouping, rows, labels, state.showAsIntraPercent), [state.grouping, rows, labels, state.showAsIntraPercent]);
  const colours = useMemo(() => taxaColours(rows, taxonomy, state.colorShadeRank), [rows, taxonomy, state.colorShadeRank]);
  return { locations, rows, charts, colours };
}
