// The runs this page has seen complete. A complete run stays done on its tile: a later state of its
// row (an older one of the server's, given back while the upload catches up) never makes it busy
// again.
import { create } from 'zustand';

interface FinishedRunsState {
  ids: ReadonlySet<string>;
  finished(runId: string): void;
}

export const useFinishedRunsStore = create<FinishedRunsState>((set) => ({
  ids: new Set(),
  finished: (runId) => set((s) => (s.ids.has(runId) ? s : { ids: new Set([...s.ids, runId]) })),
}));
