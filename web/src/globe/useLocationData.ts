// The six live queries behind the location summary. A failed query counts as no rows.
import { useMemo } from 'react';
import { createQueryLayer } from '../db/query';
import { DataType } from '../db/schema/enums';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { useQuery } from '../sync/useQuery';
import { ammoniaRowsQuery, castRowsQuery, reportRowsQuery, runsQuery } from './queries';
import type { CastValues, ReportValues } from './summary';

const idsOf = (rows: readonly { id: string }[]) => rows.map((r) => r.id);

export function useLocationData(sampleIds: string[]) {
  const database = useSyncDatabase();
  const q = useMemo(() => createQueryLayer(database), [database]);
  const castRuns = useQuery<{ id: string }>(runsQuery(q, sampleIds, DataType.CTD));
  const ammoniaRuns = useQuery<{ id: string }>(runsQuery(q, sampleIds, DataType.NutrientAmmonia));
  const sequenceRuns = useQuery<{ id: string }>(runsQuery(q, sampleIds, DataType.Sequence));
  const casts = useQuery<CastValues>(castRowsQuery(q, castRuns.error ? [] : idsOf(castRuns.data)));
  const ammonium = useQuery<{ ammonium: number | null }>(ammoniaRowsQuery(q, ammoniaRuns.error ? [] : idsOf(ammoniaRuns.data)));
  const reports = useQuery<ReportValues>(reportRowsQuery(q, sequenceRuns.error ? [] : idsOf(sequenceRuns.data)));
  return {
    casts: casts.error ? [] : casts.data,
    ammonium: ammonium.error ? [] : ammonium.data,
    reports: reports.error ? [] : reports.data,
  };
}
