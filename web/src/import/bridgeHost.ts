// The processing flows' host on the page's bridge: both bridges (the desktop's and the
// loopback's) hand a reply over in parts, a whole reply as one part.
import { hostApi } from '../platform/hostApi';
import type { ProcessingHost, ProgressPayload } from './processingHost';

const NO_BRIDGE = 'The host bridge is not available';

export const bridgeHost: ProcessingHost = {
  invokeReplyParts(command, args) {
    const api = hostApi(window);
    if (!api?.invokeReplyParts) return Promise.reject(new Error(NO_BRIDGE));
    return api.invokeReplyParts(command, args);
  },
  async listenProgress(handler) {
    const api = hostApi(window);
    if (!api) throw new Error(NO_BRIDGE);
    const unlisten = await api.event.listen<ProgressPayload>('progress', (event) => handler(event.payload));
    return () => void unlisten();
  },
};
