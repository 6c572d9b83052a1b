export function treeCpuMs(root: number, kinds?: readonly string[] | null): number;
export const PAGE_PROCESSES: readonly string[];
export function waitForQuietCpu(
  root: number,
  options?: { cores?: number; forMs?: number; maxMs?: number; kinds?: readonly string[] },
): Promise<{ waitedMs: number; quiet: boolean }>;
export function threadCpu(root: number, name: RegExp): { pid: number; tid: number; name: string; ms: number }[];
export const WORKER_THREAD: RegExp;
export function countWorkerCpu(root: number): { stop(): { ms: number; threads: string[] } };
