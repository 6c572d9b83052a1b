// The query builder's state, kept while its container view is shown.
import { useState } from 'react';
import { TaxonomicRank } from '../db/schema/enums';
import type { Grouping } from './grouping';

export interface QueryState {
  selectedRank: TaxonomicRank;
  colorShadeRank: TaxonomicRank;
  selectedLocations: string[];
  /** Calendar dates year-month-day; both bounds include their day. */
  startDate: string | null;
  endDate: string | null;
  minReadPercentage: number;
  minCoverage: number;
  showAsIntraPercent: boolean;
  grouping: Grouping;
}

export const INITIAL_QUERY_STATE: QueryState = {
  selectedRank: TaxonomicRank.Species,
  colorShadeRank: TaxonomicRank.Genus,
  selectedLocations: [],
  startDate: null,
  endDate: null,
  minReadPercentage: 1,
  minCoverage: 0,
  showAsIntraPercent: false,
  grouping: 'location',
};

export type SetQueryState = (changes: Partial<QueryState>) => void;

export function useQueryState(): [QueryState, SetQueryState] {
  const [state, setState] = useState(INITIAL_QUERY_STATE);
  return [state, (changes) => setState((was) => ({ ...was, ...changes }))];
}
