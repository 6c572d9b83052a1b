// What a save knows of a reply's row lists while it reads them: the rows seen and stored of each,
// which are held for their turn, and which are complete. The lists of a reply come one after the
// other, so a list is complete once a part of another follows it.

export class ListTally {
  /** Rows seen of each list (all of them once the reply is read). */
  readonly counts: number[];
  /** Rows stored of each list into its table. */
  readonly stored: number[];
  /** Whether a list's rows wait in the holding table. */
  readonly held: boolean[];
  private readonly complete: boolean[];
  private last = -1;

  constructor(lists: number) {
    this.counts = new Array<number>(lists).fill(0);
    this.stored = new Array<number>(lists).fill(0);
    this.held = new Array<boolean>(lists).fill(false);
    this.complete = new Array<boolean>(lists).fill(false);
  }

  /** A part of `rows` rows of the list `index` was read. */
  seen(index: number, rows: number): void {
    if (this.last !== -1 && this.last !== index) this.complete[this.last] = true;
    this.last = index;
    this.counts[index]! += rows;
  }

  /** The reply is read: the lists' counts as it gives them. */
  whole(counts: ReadonlyMap<string, number>, lists: readonly { key: string }[]): void {
    lists.forEach(({ key }, index) => {
      this.counts[index] = counts.get(key) ?? 0;
      this.complete[index] = true;
    });
  }

  /** Whether a part of the list `index` may be stored now: every list before it is complete and stored, and none of its own rows wait. */
  inTurn(index: number): boolean {
    if (this.held[index]) return false;
    for (let i = 0; i < index; i++) if (!this.complete[i] || this.held[i]) return false;
    return true;
  }

  /**
   * The rows the list `index` will have: a list not yet complete is taken to be as long as the
   * longest seen (a run's lists hold a row per read or per measurement each, the report aside).
   */
  rowsOf(index: number): number {
    return this.complete[index] ? this.counts[index]! : Math.max(...this.counts);
  }

  get storedRows(): number {
    return this.stored.reduce((sum, n) => sum + n, 0);
  }

  /** The rows of the run: exact once the reply is read, an estimate (never below what is stored) before. */
  get totalRows(): number {
    return Math.max(
      this.storedRows,
      this.counts.reduce((sum, _, index) => sum + this.rowsOf(index), 0),
    );
  }
}
