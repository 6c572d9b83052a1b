// The processing flows for components, on the page's local database and the host bridge.
import { useMemo } from 'react';
import { useAuthStore } from '../state/authStore';
import { createQueryLayer } from '../db/query';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { invokeHost } from '../platform/host';
import { hostApi } from '../platform/hostApi';
import { createProcessingFlows, type ProcessingHost, type ProgressPayload } from './processingFlows';
import { useSaveProgressStore } from './saveProgressStore';

export const bridgeHost: ProcessingHost = {
  invoke: (command, args) => invokeHost(command, args),
  invokeReplyParts(command, args) {
    const api = hostApi(window);
    if (!api?.invokeReplyParts) return null;
    return api.invokeReplyParts(command, args);
  },
  invokeReplyBytes(command, args) {
    const api = hostApi(window);
    if (!api?.invokeReplyBytes) return null;
    return api.invokeReplyBytes(command, args);
  },
  async listenProgress(handler) {
    const api = hostApi(window);
    if (!api) throw new Error('The host bridge is not available');
    const unlisten = await api.event.listen<ProgressPayload>('progress', (event) => handler(event.payload));
    return () => void unlisten();
  },
};

/**
 * The import benchmark compares statement sizes of a save without building the page again: it
 * sets this key in the page's local storage before the page starts. Unset, the flows' own size.
 */
export const BENCH_STATEMENT_BYTES_KEY = 'brinewell.bench.saveStatementBytes';

function benchStatementBytes(): number | undefined {
  const value = Number(globalThis.localStorage?.getItem(BENCH_STATEMENT_BYTES_KEY) ?? NaN);
  return Number.isInteger(value) && value > 0 ? value : undefined;
}

export function useDataProcessing(host: ProcessingHost = bridgeHost) {
  const db = useSyncDatabase();
  return useMemo(() => {
    const q = createQueryLayer(db);
    const credentials = () => {
      const { userId, organizationId } = useAuthStore.getState();
      return { userId, orgId: organizationId };
    };
    const onSaveProgress = useSaveProgressStore.getState().report;
    return createProcessingFlows({ db, q, host, credentials, onSaveProgress, saveStatementBytes: benchStatementBytes() });
  }, [db, host]);
}
