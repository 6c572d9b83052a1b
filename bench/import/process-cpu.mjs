// CPU time of a browser's processes and threads, read from /proc: how long a benchmark waits for
// the page's start-up work (the script compilers) to end before it clicks, and the CPU time the
// page's database worker took during a save, in Chromium and in the application's web process.
import { readdirSync, readFileSync } from 'node:fs';
import { kindOf, processTree } from './process-memory.mjs';

const TICK_MS = 10; // the kernel's clock ticks in /proc (USER_HZ = 100 on Linux)

/** User and system CPU time of a process or thread in ms, from its stat line (0 once it has ended). */
function cpuMs(path) {
  try {
    const stat = readFileSync(path, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
  } catch {
    return 0;
  }
}

/** CPU time in ms of the processes below `root` (`root` included) of the given kinds (all without). */
export function treeCpuMs(root, kinds = null) {
  return processTree(root)
    .filter((pid) => !kinds || kinds.includes(kindOf(pid)))
    .reduce((sum, pid) => sum + cpuMs(`/proc/${pid}/stat`), 0);
}

/** The processes that run a page: Chromium's renderers, WebKit's web process. */
export const PAGE_PROCESSES = ['renderer', 'WebKitWebProcess'];

/**
 * Waits until the page's processes below `root` take less than `cores` of a core for `forMs`
 * (sampled every 250 ms), at most `maxMs`; answers how long it waited and whether they got quiet.
 * The rest of the tree (the harness, the loopback host, the backend) keeps a steady hum of its own.
 */
export async function waitForQuietCpu(root, { cores = 0.35, forMs = 2000, maxMs = 300_000, kinds = PAGE_PROCESSES } = {}) {
  const started = Date.now();
  let last = treeCpuMs(root, kinds);
  let lastAt = Date.now();
  let quietSince = Date.now();
  while (Date.now() - started < maxMs) {
    await new Promise((ok) => setTimeout(ok, 250));
    const now = Date.now();
    const used = treeCpuMs(root, kinds);
    if ((used - last) / Math.max(1, now - lastAt) >= cores) quietSince = now;
    last = used;
    lastAt = now;
    if (now - quietSince >= forMs) return { waitedMs: now - started, quiet: true };
  }
  return { waitedMs: Date.now() - started, quiet: false };
}

/** The threads below `root` whose names match `name`, with their CPU time in ms so far. */
export function threadCpu(root, name) {
  const threads = [];
  for (const pid of processTree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      let comm = '';
      try {
        comm = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      } catch {
        continue;
      }
      if (name.test(comm)) threads.push({ pid, tid: Number(tid), name: comm, ms: cpuMs(`/proc/${pid}/task/${tid}/stat`) });
    }
  }
  return threads;
}

/** Dedicated workers' threads: Chromium's "DedicatedWorker thread", WebKit's "WebCore: Worker" (names cut at 15 characters). */
export const WORKER_THREAD = /^(DedicatedWorker|WebWorker|WebCore: Worker)/;

/**
 * Starts counting the CPU time of the page's worker threads below `root`; `stop()` answers the
 * ms they took since, and their names (a thread that began meanwhile counts from 0).
 */
export function countWorkerCpu(root) {
  const before = new Map(threadCpu(root, WORKER_THREAD).map((t) => [t.tid, t.ms]));
  return {
    stop() {
      const now = threadCpu(root, WORKER_THREAD);
      return { ms: now.reduce((sum, t) => sum + t.ms - (before.get(t.tid) ?? 0), 0), threads: [...new Set(now.map((t) => t.name))] };
    },
  };
}
