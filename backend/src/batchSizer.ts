// How many rows the next read of a stream asks for: as many as fit about BATCH_BYTES by the size
// of the rows read last (at most `most`), starting small, so that a batch of long rows (a raw
// sequencing read is tens of kilobytes) holds no more memory than one of short ones.
const BATCH_BYTES = 4 * 1024 * 1024;
const FIRST_ROWS = 250;

export class BatchSizer {
  private rows: number;

  constructor(private readonly most: number) {
    this.rows = Math.min(FIRST_ROWS, most);
  }

  /** The rows the next read asks for. */
  get limit(): number {
    return this.rows;
  }

  /** Takes the size of a batch just read into account; values are counted by their text's length. */
  measure(batch: readonly Record<string, unknown>[]): void {
    if (batch.length === 0) return;
    let bytes = 0;
    for (const row of batch) bytes += sizeOf(row);
    this.rows = Math.max(1, Math.min(this.most, Math.floor((BATCH_BYTES * batch.length) / Math.max(1, bytes))));
  }
}

/** About the bytes of a value as JSON: its texts' lengths and a little for everything else. */
function sizeOf(value: unknown): number {
  if (typeof value === 'string') return value.length + 8;
  if (value === null || typeof value !== 'object') return 16;
  let bytes = 16;
  for (const inner of Object.values(value)) bytes += sizeOf(inner);
  return bytes;
}
