// How one progress event reads on its row.

export type ProgressEventName = 'download-progress' | 'checksum-progress' | 'decompression-progress';

export interface ProgressPhase {
  event: ProgressEventName;
  label: string;
  // payload keys of the two counters
  done: string;
  total: string;
}

// In the order in which the page registers its listeners.
export const PROGRESS_PHASES: readonly ProgressPhase[] = [
  { event: 'download-progress', label: 'Downloading: ', done: 'downloaded', total: 'total_size' },
  { event: 'checksum-progress', label: 'Verifying: ', done: 'hashed', total: 'total_size' },
  {
    event: 'decompression-progress',
    label: 'Decompressing: ',
    done: 'compressed_read',
    total: 'total_compressed_size',
  },
];

// A server that declares no length gives a total of 0: the phase then reads 0 %.
export function percentOf(done: number, total: number): number {
  return total > 0 ? (done / total) * 100 : 0;
}

export function statusText(label: string, percent: number): string {
  return `${label}${percent.toFixed(2)}%`;
}
