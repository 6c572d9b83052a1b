export function startReadWaits(treeLabel: string, runName: string, otherName: string, everyMs: number): void;
export const STOP_READ_WAITS: string;
export function waitFigures(waits: readonly number[]): { count: number; median: number; worst: number } | null;
