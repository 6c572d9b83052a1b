// Report rows for tests, written by hand: every column filled, the given ones overridden.
import type { ReportRow } from './analysis';

let counter = 0;

export function reportRow(fields: Partial<ReportRow> = {}): ReportRow {
  counter += 1;
  return {
    id: `row-${counter}`,
    percentage: 0,
    reads: 0,
    tax_reads: 0,
    kmers: 0,
    duplication: 0,
    coverage: 0,
    tax_id: counter,
    rank: 'species',
    tax_name: `Taxon ${counter}`,
    parent_id: null,
    children_ids: null,
    processed_data_id: 'run-1',
    user_id: 'user-1',
    org_id: 'org-1',
    sample_id: 'sample-1',
    e_score: 0,
    ...fields,
  };
}
