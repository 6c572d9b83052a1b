// Batches for requests whose body is a JSON list: bounded by the number of items and by bytes.

/** The length of a text in UTF-8 bytes. */
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) bytes += 1;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
      // a surrogate pair: four bytes for two code units
      bytes += 2;
      i++;
    } else bytes += 2;
  }
  return bytes;
}

/**
 * Collects items, in order, into batches of at most `size` items whose JSON list (the items'
 * JSON with the brackets and commas) takes at most `maxBytes`; an item larger than that on its
 * own goes in a batch of its own.
 */
export class BatchCollector<T> {
  private batch: T[] = [];
  private bytes = 2;

  constructor(
    private readonly size: number,
    private readonly maxBytes: number,
  ) {
    if (!(size >= 1)) throw new Error(`Batch size must be at least 1, got ${size}`);
  }

  /** Adds an item whose JSON takes `itemBytes`; returns the batch this closed, if any. */
  add(item: T, itemBytes: number): T[] | null {
    let closed: T[] | null = null;
    if (this.batch.length > 0 && (this.batch.length >= this.size || this.bytes + 1 + itemBytes > this.maxBytes)) {
      closed = this.finish();
    }
    this.bytes += (this.batch.length > 0 ? 1 : 0) + itemBytes;
    this.batch.push(item);
    return closed;
  }

  /** The batch under way, if it holds anything; the next item starts a new one. */
  finish(): T[] | null {
    const batch = this.batch;
    this.batch = [];
    this.bytes = 2;
    return batch.length > 0 ? batch : null;
  }
}

