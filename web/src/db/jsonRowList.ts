// A list of row objects kept as the JSON text it arrived in (UTF-8 bytes), cut at row boundaries
// into parts: each part is a JSON array of whole rows. A reply of a gigabyte never becomes one
// string nor a million objects; the database reads each part with jsonb_each.

/** One part: the bytes from the first row's start to the last row's end. */
export interface RowSpan {
  readonly start: number;
  readonly end: number;
}

/** Rows in one text: the text and where each part lies in it. */
interface Piece {
  readonly source: Uint8Array;
  readonly spans: readonly RowSpan[];
}

export class JsonRowList {
  private pieces: (Piece | null)[];
  private releasing = false;

  constructor(
    /** The text the rows are part of. */
    source: Uint8Array,
    spans: readonly RowSpan[],
    /** The number of rows. */
    readonly count: number,
    /** The UTF-8 size of the list's whole JSON text, brackets included. */
    readonly byteLength: number,
  ) {
    this.pieces = [{ source, spans }];
  }

  /**
   * The parts of `lists` one after the other, over their own texts (nothing is copied). With
   * `releasing`, each list's text is let go once its parts have been handed out, so that the
   * memory of a large list goes down while it is stored; its parts can then be read only once.
   */
  static chain(lists: readonly JsonRowList[], count: number, byteLength: number, releasing = false): JsonRowList {
    const chained = new JsonRowList(new Uint8Array(0), [], count, byteLength);
    chained.pieces = lists.flatMap((list) => list.pieces.filter((piece): piece is Piece => piece !== null));
    chained.releasing = releasing;
    return chained;
  }

  get partCount(): number {
    return this.pieces.reduce((sum, piece) => sum + (piece?.spans.length ?? 0), 0);
  }

  /** Each part as a JSON array text of its own, in a buffer of its own (it may be handed over). */
  *parts(): Generator<Uint8Array> {
    for (let i = 0; i < this.pieces.length; i++) {
      const piece = this.pieces[i];
      if (!piece) continue;
      for (const { start, end } of piece.spans) {
        const part = new Uint8Array(end - start + 2);
        part[0] = 0x5b; // [
        part.set(piece.source.subarray(start, end), 1);
        part[part.length - 1] = 0x5d; // ]
        yield part;
      }
      if (this.releasing) this.pieces[i] = null;
    }
  }
}
