// A live query for components: the rows, a loading flag and the error, if any.
import { useEffect, useState } from 'react';
import type { SqlParam } from '../db/engine/types';
import { useSyncDatabase } from './DatabaseContext';
import { compileQuery, watchQuery, type CompilableQuery } from '../db/liveQuery';

export interface LiveQueryState<T> {
  data: T[];
  isLoading: boolean;
  error: Error | undefined;
}

export function useQuery<T = Record<string, unknown>>(query: string | CompilableQuery, params: readonly SqlParam[] = []): LiveQueryState<T> {
  const database = useSyncDatabase();
  const { sql, params: bound } = compileQuery(query, params);
  const key = JSON.stringify([sql, bound]);
  const [state, setState] = useState<LiveQueryState<T>>({ data: [], isLoading: true, error: undefined });
  useEffect(() => {
    setState((previous) => ({ ...previous, isLoading: true }));
    return watchQuery<T>(database, sql, bound, {
      onResult: (rows) => setState({ data: rows, isLoading: false, error: undefined }),
      onError: (error) => setState((previous) => ({ ...previous, isLoading: false, error })),
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [database, key]);
  return state;
}
