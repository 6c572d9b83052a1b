// A list of row objects kept as the JSON text it arrived in (UTF-8 bytes), cut at row boundaries
// into parts: each part is a JSON array of whole rows. A reply of a gigabyte never becomes one
// string nor a million objects; the database reads each part with jsonb_each.

/** One part: the bytes from the first row's start to the last row's end. */
export interface RowSpan {
  readonly start: number;
  readonly end: number;
}

export class JsonRowList {
  constructor(
    /** The text the rows are part of. */
    private readonly source: Uint8Array,
    private readonly spans: readonly RowSpan[],
    /** The number of rows. */
    readonly count: number,
    /** The UTF-8 size of the list's whole JSON text, brackets included. */
    readonly byteLength: number,
  ) {}

  get partCount(): number {
    return this.spans.length;
  }

  /** The UTF-8 size of all parts' texts together, each with its brackets. */
  get partsByteLength(): number {
    return this.spans.reduce((sum, { start, end }) => sum + end - start + 2, 0);
  }

  /** Each part as a JSON array text of its own, in a buffer of its own (it may be handed over). */
  *parts(): Generator<Uint8Array> {
    for (const { start, end } of this.spans) {
      const part = new Uint8Array(end - start + 2);
      part[0] = 0x5b; // [
      part.set(this.source.subarray(start, end), 1);
      part[part.length - 1] = 0x5d; // ]
      yield part;
    }
  }
}
