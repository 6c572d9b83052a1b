// What the benchmarks of this folder share: the figures printed together at the end of a file,
// medians of timed runs, and a local database in memory for the file.
import { afterAll, beforeAll } from 'vitest';
import { openMemoryEngine } from '../src/db/engine/memoryConnection';
import { AppSchema } from '../src/db/schema';
import { LocalReplica } from '../src/sync/localReplica';

/** Prints a figure now and again with the file's others once its benchmarks have run. */
export function figureReport(): (text: string) => void {
  const report: string[] = [];
  afterAll(() => console.log(`\n${report.join('\n')}\n`));
  return (text) => {
    report.push(text);
    process.stdout.write(`${text}\n`);
  };
}

export const ms = (x: number) => `${x.toFixed(2)} ms`;

/** The time one run of `work` takes, in milliseconds. */
export async function timed(work: () => Promise<unknown>): Promise<number> {
  const started = performance.now();
  await work();
  return performance.now() - started;
}

/** The median time of `runs` runs of `work`, in milliseconds. */
export function median(runs: number, work: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b)[Math.floor(runs / 2)];
}

/** As `median`, for work that is awaited. */
export async function medianAsync(runs: number, work: () => unknown): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await work();
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b)[Math.floor(runs / 2)];
}

/** A local database in memory, opened and filled by `seed` before the file's benchmarks and closed after them. */
export function benchDatabase(name: string, seed: (db: LocalReplica) => Promise<void>): { readonly db: LocalReplica } {
  let db: LocalReplica;
  beforeAll(async () => {
    db = new LocalReplica({ schema: AppSchema, openConnection: () => openMemoryEngine(name) });
    await seed(db);
  });
  afterAll(async () => {
    await db?.close();
  });
  return {
    get db() {
      return db;
    },
  };
}
