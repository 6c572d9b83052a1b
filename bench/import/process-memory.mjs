// The resident memory of a browser's processes, read from /proc: a page's ArrayBuffers and its
// workers' WebAssembly memory live outside the JavaScript heap that the browser reports, so a
// benchmark of a large import measures the processes themselves.
import { readdirSync, readFileSync } from 'node:fs';

/** The process ids below `root` (its children, their children, ...), `root` included. */
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // the parent is the fourth field, after the name in parentheses (which may hold spaces)
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // the process ended while the list was read
    }
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

/**
 * A process's kind by its command line: Chromium's --type=... (renderer, gpu-process, utility),
 * else its program's name. Chromium's child processes rewrite their command line as one text.
 */
export function kindOf(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ').trim();
    const type = /--type=(\S+)/.exec(line)?.[1];
    if (type) return type;
    return (line.split(' ')[0] ?? '').split('/').at(-1) || String(pid);
  } catch {
    return 'gone';
  }
}

/** The resident set in bytes, or 0 for a process that has ended. */
export function residentBytes(pid) {
  try {
    const kb = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
    return kb ? Number(kb) * 1024 : 0;
  } catch {
    return 0;
  }
}

/**
 * Samples the resident memory of the processes below `root` by kind until stop(): the sum of each
 * kind at the start and at its highest.
 */
export function sampleMemory(root, everyMs = 100) {
  const sums = () => {
    const byKind = new Map();
    for (const pid of processTree(root)) {
      const kind = kindOf(pid);
      byKind.set(kind, (byKind.get(kind) ?? 0) + residentBytes(pid));
    }
    return byKind;
  };
  const start = sums();
  const peak = new Map(start);
  const timer = setInterval(() => {
    for (const [kind, bytes] of sums()) peak.set(kind, Math.max(peak.get(kind) ?? 0, bytes));
  }, everyMs);
  return {
    stop() {
      clearInterval(timer);
      return [...peak].map(([kind, bytes]) => ({ kind, start: start.get(kind) ?? 0, peak: bytes }));
    },
  };
}
