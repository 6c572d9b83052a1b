export function writeReads(file: string, n: number, options: { nanopore: boolean; realdata: string }): void;
export function buildReference(builddb: string, realdata: string, out: string): void;
export function timeNative(invoke: string, reference: string, fastq: string, work: string): { ms: number; replyBytes: number };
