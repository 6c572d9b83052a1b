// What a benchmark may set and watch of a run's save. The page installs none: a benchmark puts one
// on the page's global object before the page starts (as `brinewellSaveObserver`).
import type { LocalDatabase } from '../db/localDatabase';

export interface SaveObserver {
  /** The size of the statements each part of a reply is stored in, instead of the flows' own. */
  readonly statementBytes?: number;
  /** Runs the save of `rows` rows (a run's transaction); may measure what it writes meanwhile. */
  measure?<T>(db: LocalDatabase, save: () => Promise<T>, rows: () => number): Promise<T>;
}

export const installedSaveObserver = (): SaveObserver | undefined => (globalThis as { brinewellSaveObserver?: SaveObserver }).brinewellSaveObserver;
