// The query builder's SQL: every location, the taxonomy and the report rows that pass the filters.
import type { QueryLayer } from '../db/query';
import type { TaxonomicRank } from '../db/schema/enums';

export interface ResultRow {
  tax_id: number | null;
  tax_name: string;
  rank: string;
  reads: number | null;
  coverage: number | null;
  proximity_category: string | null;
  sample_id: string;
  loc_id: string;
  collection_date: string | null;
  proximity_group: string | null;
}

export interface ResultFilters {
  selectedRank: TaxonomicRank;
  selectedLocations: readonly string[];
  /** ISO texts; both bounds include their day. */
  startDate: string | null;
  endDate: string | null;
  minReadPercentage: number;
  minCoverage: number;
}

export const allLocationsQuery = (q: QueryLayer) => q.selectFrom('sample_locations').select(['id', 'label']).orderBy('label', 'asc');

export const taxonomyQuery = (q: QueryLayer) => q.selectFrom('taxdb_pr2').select(['id', 'parent_id', 'tax_name', 'rank']);

export function resultRowsQuery(q: QueryLayer, f: ResultFilters) {
  return q
    .selectFrom('processed_kraken_uniq_report as r')
    .innerJoin('sample_group_metadata as g', 'g.id', 'r.sample_id')
    .select([
      'r.tax_id',
      'r.tax_name',
      'r.rank',
      'r.reads',
      'r.coverage',
      'g.proximity_category',
      'r.sample_id',
      'g.loc_id',
      'g.collection_date',
      'g.proximity_category as proximity_group',
    ])
    .where('r.rank', '=', f.selectedRank)
    .where('g.excluded', '=', 0)
    .where('g.proximity_category', 'is not', null)
    .$if(Boolean(f.startDate), (b) => b.where('g.collection_date', '>=', f.startDate!))
    .$if(Boolean(f.endDate), (b) => b.where('g.collection_date', '<=', f.endDate!))
    .$if(f.selectedLocations.length > 0, (b) => b.where('g.loc_id', 'in', [...f.selectedLocations]))
    .$if(f.minCoverage > 0, (b) => b.where('r.coverage', '>=', f.minCoverage))
    .where('r.percentage', '>=', f.minReadPercentage)
    .orderBy('g.collection_date', 'asc');
}
