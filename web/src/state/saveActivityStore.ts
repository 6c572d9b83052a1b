// The imports whose rows are being saved now, by run id. A save holds the local database's write
// turn while it runs, so other writes wait behind it: the dialogs that write say so meanwhile.
import { create } from 'zustand';

interface SaveActivityState {
  saving: ReadonlySet<string>;
  began(runId: string): void;
  ended(runId: string): void;
}

export const useSaveActivityStore = create<SaveActivityState>((set) => ({
  saving: new Set(),
  began: (runId) => set((s) => (s.saving.has(runId) ? s : { saving: new Set([...s.saving, runId]) })),
  ended: (runId) =>
    set((s) => {
      if (!s.saving.has(runId)) return s;
      const saving = new Set(s.saving);
      saving.delete(runId);
      return { saving };
    }),
}));

/** Whether an import's rows are being saved now. */
export const useSaveUnderWay = (): boolean => useSaveActivityStore((s) => s.saving.size > 0);
