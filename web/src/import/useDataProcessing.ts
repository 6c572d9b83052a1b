// The processing flows for components, on the page's local database and the host bridge.
import { useMemo } from 'react';
import { useAuthStore } from '../state/authStore';
import { createQueryLayer } from '../db/query';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { useSaveActivityStore } from '../state/saveActivityStore';
import { bridgeHost } from './bridgeHost';
import { createProcessingFlows, type ProcessingFlows } from './processingFlows';
import type { ProcessingHost } from './processingHost';
import { installedSaveObserver } from './saveObserver';
import { useSaveProgressStore } from './saveProgressStore';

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
        onSaveProgress: (runId, { stored, total, reads }) => {
          saved.add(runId);
          useSaveActivityStore.getState().began(runId);
          useSaveProgressStore.getState().report(runId, stored, total, reads);
        },
        observer: installedSaveObserver(),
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
