export function processTree(root: number): number[];
export function kindOf(pid: number): string;
export function residentBytes(pid: number): number;
export function sampleMemory(root: number, everyMs?: number): { stop(): { kind: string; start: number; peak: number }[] };
