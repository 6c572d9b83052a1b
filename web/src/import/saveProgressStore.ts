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

/** The share of the save done, in percent. */
export const savedShare = ({ stored, total }: SaveProgress): number => (total > 0 ? Math.min(100, (100 * stored) / total) : 0);

/** `n` to two significant digits. */
const rounded = (n: number): number => {
  if (n < 100) return Math.round(n);
  const step = 10 ** (Math.floor(Math.log10(n)) - 1);
  return Math.round(n / step) * step;
};

/**
 * How far a save has got, in the run's own units. A sequencing run stores two rows for each read
 * (the read and its classification) besides a few report rows, and its total is an estimate until
 * the reply has been read, so its share of the rows is told in reads, to two digits: "about
 * 60,000 of 200,000 reads saved". A cast is told in the rows of its measurements.
 */
export function savedText(progress: SaveProgress, dataType: string): string {
  if (dataType !== 'sequence') return `${count.format(progress.stored)} of ${count.format(progress.total)} rows stored`;
  const reads = rounded(progress.total / 2);
  const saved = rounded((reads * savedShare(progress)) / 100);
  return `about ${count.format(Math.min(saved, reads))} of ${count.format(reads)} reads saved`;
}
