import type { ChildProcess } from 'node:child_process';

/** Spawns the stand-in's server and resolves with the child once it listens (see standIn.mjs). */
export function startServerProcess(
  name: string,
  command: string,
  args: string[],
  options: { cwd: string; env: NodeJS.ProcessEnv },
): Promise<ChildProcess>;

/** A PostgreSQL cluster of the test's own in `dir`/pg, `dir` emptied first (see standIn.mjs). */
export function startCluster(dir: string): Promise<{
  pgEnv: Record<string, string>;
  connection: { host: string; port: number; user: string; password: string; database: string };
  stop(): Promise<void>;
}>;
