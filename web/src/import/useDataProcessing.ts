// The processing flows for components, on the page's local database and the host bridge.
import { useMemo } from 'react';
import { useAuthStore } from '../state/authStore';
import { createQueryLayer } from '../db/query';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { invokeHost } from '../platform/host';
import { hostApi } from '../platform/hostApi';
import { useSaveActivityStore } from '../state/saveActivityStore';
import { createProcessingFlows, type ProcessingFlows, type ProcessingHost, type ProgressPayload } from './processingFlows';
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

export function useDataProcessing(host: ProcessingHost = bridgeHost): ProcessingFlows {
  const db = useSyncDatabase();
  return useMemo(() => {
    const q = createQueryLayer(db);
    const credentials = () => {
      const { userId, organizationId } = useAuthStore.getState();
      return { userId, orgId: organizationId };
    };
    // Each call gets flows of its own, so that the saves it reports are known as under way until it settles.
    const flowsOfOneCall = (saved: Set<string>) =>
      createProcessingFlows({
        db,
        q,
        host,
        credentials,
        onSaveProgress: (runId, stored, total) => {
          saved.add(runId);
          useSaveActivityStore.getState().began(runId);
          useSaveProgressStore.getState().report(runId, stored, total);
        },
        saveStatementBytes: benchStatementBytes(),
      });
    const tracked =
      <A extends unknown[]>(pick: (flows: ProcessingFlows) => (...args: A) => Promise<void>) =>
      async (...args: A): Promise<void> => {
        const saved = new Set<string>();
        try {
          await pick(flowsOfOneCall(saved))(...args);
        } finally {
          for (const runId of saved) useSaveActivityStore.getState().ended(runId);
        }
      };
    return {
      processCtdData: tracked((flows) => flows.processCtdData),
      processSequenceData: tracked((flows) => flows.processSequenceData),
      processNutrientAmmoniaData: tracked((flows) => flows.processNutrientAmmoniaData),
    };
  }, [db, host]);
}
