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

export function useDataProcessing(host: ProcessingHost = bridgeHost) {
  const db = useSyncDatabase();
  return useMemo(() => {
    const q = createQueryLayer(db);
    const credentials = () => {
      const { userId, organizationId } = useAuthStore.getState();
      return { userId, orgId: organizationId };
    };
    const onSaveProgress = useSaveProgressStore.getState().report;
    return createProcessingFlows({ db, q, host, credentials, onSaveProgress });
  }, [db, host]);
}
