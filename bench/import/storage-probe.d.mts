export function rawWriteProbe(kind: 'idb' | 'opfs', bytes: number, pageSize: number, batchBytes: number, oneAtATime?: boolean): Promise<number | string>;
export const PAGE_SIZES: { idb: number; opfs: number };
export const PROBE_BATCH_BYTES: number;
export function savedWrites(lines: readonly string[]): { rows: number; ms: number; bytes: number; journal: number; writes: number; syncs: number } | null;
export function oneAtATimeLine(saveMs: number, oneAtATimeMs: number | string): string;
