// How far the save of each run has got: the rows stored so far and the run's rows in all (and, for
// a run of reads, its reads). The save runs in one transaction, so the run's row in the database
// says nothing until it ends; the flows report here as each part is stored, and the tile shows it
// beside its ring.
import { create } from 'zustand';

/** How far a run of reads has got: its reads, those stored, and those whose classification is stored. */
export interface ReadsProgress {
  count: number;
  saved: number;
  classified: number;
}

export interface SaveProgress {
  stored: number;
  total: number;
  /** A run of reads: its read count as the reply gives it, and the reads stored so far. */
  reads?: ReadsProgress;
}

interface SaveProgressState {
  runs: Readonly<Record<string, SaveProgress>>;
  report(runId: string, stored: number, total: number, reads?: ReadsProgress): void;
}

export const useSaveProgressStore = create<SaveProgressState>((set) => ({
  runs: {},
  report: (runId, stored, total, reads) => set((s) => ({ runs: { ...s.runs, [runId]: reads ? { stored, total, reads } : { stored, total } } })),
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
 * How far a save has got, in the run's own units. A sequencing run stores its reads first, then
 * each read's classification: with the run's read count at hand it says the reads stored, "60,000
 * of 200,000 reads saved", then their classifications, "taxa of 50,000 of 200,000 reads saved"
 * (short enough for the tile's line). Without it (two rows for each read besides a few report
 * rows, an estimate of the total) its share of the rows is told in reads, to two digits: "about
 * 60,000 of 200,000 reads saved". A cast is told in the rows of its measurements.
 */
export function savedText(progress: SaveProgress, dataType: string): string {
  if (dataType !== 'sequence') return `${count.format(progress.stored)} of ${count.format(progress.total)} rows stored`;
  const known = progress.reads;
  if (known) {
    const of = count.format(known.count);
    if (known.saved < known.count) return `${count.format(known.saved)} of ${of} reads saved`;
    return `taxa of ${count.format(Math.min(known.classified, known.count))} of ${of} reads saved`;
  }
  const reads = rounded(progress.total / 2);
  const saved = rounded((reads * savedShare(progress)) / 100);
  return `about ${count.format(Math.min(saved, reads))} of ${count.format(reads)} reads saved`;
}
