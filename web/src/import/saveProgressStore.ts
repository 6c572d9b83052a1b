// How far the save of each run has got: the rows stored so far and the run's rows in all. The
// save runs in one transaction, so the run's row in the database says nothing until it ends; the
// flows report here as each part is stored, and the tile shows it beside its ring.
import { create } from 'zustand';

export interface SaveProgress {
  stored: number;
  total: number;
}

interface SaveProgressState {
  runs: Readonly<Record<string, SaveProgress>>;
  report(runId: string, stored: number, total: number): void;
}

export const useSaveProgressStore = create<SaveProgressState>((set) => ({
  runs: {},
  report: (runId, stored, total) => set((s) => ({ runs: { ...s.runs, [runId]: { stored, total } } })),
}));

/** The save progress of a run, or undefined before its first part is stored (or without a run). */
export const useSaveProgress = (runId: string | undefined): SaveProgress | undefined => useSaveProgressStore((s) => (runId ? s.runs[runId] : undefined));

const count = new Intl.NumberFormat('en-US');

/** "12,000 of 200,000 rows stored" */
export const rowsStoredText = ({ stored, total }: SaveProgress): string => `${count.format(stored)} of ${count.format(total)} rows stored`;
