// Batches for requests whose body is a JSON list: bounded by the number of items and by bytes.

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
