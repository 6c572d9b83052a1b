// The live points query and the points it leaves after the filters.
import { useMemo, useRef } from 'react';
import { createQueryLayer } from '../db/query';
import { useUiStore } from '../state/uiStore';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { useQuery } from '../sync/useQuery';
import { useFileTree } from '../tree/useFileTree';
import { visiblePoints } from './points';
import { pointsQuery, type PointRow } from './queries';

export function useGlobePoints() {
  const database = useSyncDatabase();
  const q = useMemo(() => createQueryLayer(database), [database]);
  const filters = useUiStore((s) => s.filters);
  const { sampleGroups } = useFileTree();
  const query = useQuery<PointRow>(pointsQuery(q, filters));
  // Only the first load shows the spinner; later runs keep the globe and swap its points.
  const loaded = useRef(false);
  if (!query.isLoading) loaded.current = true;
  const points = useMemo(() => visiblePoints(query.data, sampleGroups.values(), filters), [query.data, sampleGroups, filters]);
  return { rows: query.data, points, firstLoad: !loaded.current && query.isLoading, error: query.error };
}
