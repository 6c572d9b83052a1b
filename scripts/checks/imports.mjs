#!/usr/bin/env node
// The page's layers point down: a check over the relative import lines of web/src.
//
// The lower layers, lowest first; each may import only its own folder and the layers before it:
//   ui, config, platform  shared UI primitives, the built-in settings, the bridge to the host
//   db                    the local database and its query layer
//   state                 the shared stores (who is signed in, what the page shows)
//   sync                  the replica and its connector
// Every other folder is a feature folder: it may import the lower layers and other feature
// folders, as long as no feature folders import each other in a cycle. shell is the root: only
// the entry point (main.tsx) imports it. test/ holds test support, imported by tests only.
// Test files (*.test.ts, *.test.tsx and test/) may import any folder: a test drives its unit
// through the pieces above it.
//
//   node scripts/checks/imports.mjs [folder]    (folder: web/src by default)
//
// Prints every fault with its file and line and ends with code 1, or prints nothing and ends with 0.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const LOWER_LAYERS = [['ui', 'config', 'platform'], ['db'], ['state'], ['sync']];
const ROOT = 'shell';
const TEST_SUPPORT = 'test';

const rankOf = new Map(LOWER_LAYERS.flatMap((folders, rank) => folders.map((f) => [f, rank])));
const isTestFile = (rel) => /\.test\.tsx?$/.test(rel) || rel.split('/')[0] === TEST_SUPPORT;

function sourceFiles(dir, root = dir, out = []) {
  for (const entry of readdirSync(dir).sort()) {
    const full = path.join(dir, entry);
    if (statSync(full).isDirectory()) sourceFiles(full, root, out);
    else if (/\.(ts|tsx|mts|js|mjs)$/.test(entry) && !entry.endsWith('.d.ts')) out.push(path.relative(root, full));
  }
  return out;
}

// import ... from '…', export ... from '…', import '…', import('…'), vi.mock('…')
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*)(['"])(\.{1,2}\/[^'"]*)\1/g;

/** The relative imports of one file: the line, the imported path and the folder of web/src it reaches. */
export function importsOf(text, rel) {
  const found = [];
  for (const match of text.matchAll(IMPORT)) {
    const target = path.posix.normalize(path.posix.join(path.posix.dirname(rel), match[2]));
    if (target.startsWith('..')) continue; // outside the checked folder
    const line = text.slice(0, match.index).split('\n').length;
    found.push({ line, source: match[2], folder: target.includes('/') ? target.split('/')[0] : null });
  }
  return found;
}

/** Every fault of the tree under `root`, as one text each. */
export function checkImports(root) {
  const faults = [];
  const edges = new Map(); // feature folder -> folder -> first import that makes the edge
  for (const rel of sourceFiles(root).map((f) => f.split(path.sep).join('/'))) {
    const from = rel.includes('/') ? rel.split('/')[0] : null;
    const tests = isTestFile(rel);
    for (const { line, source, folder } of importsOf(readFileSync(path.join(root, rel), 'utf8'), rel)) {
      if (folder === null || folder === from) continue;
      const where = `${rel}:${line} imports '${source}'`;
      if (folder === TEST_SUPPORT && !tests) {
        faults.push(`${where}: only tests may import ${TEST_SUPPORT}/`);
      } else if (tests) {
        continue;
      } else if (folder === ROOT && from !== null) {
        faults.push(`${where}: ${ROOT}/ is the page's root, which only the entry point imports`);
      } else if (from !== null && rankOf.has(from)) {
        const allowed = LOWER_LAYERS.slice(0, rankOf.get(from) + 1).flat().filter((f) => f !== from);
        if (!(rankOf.has(folder) && rankOf.get(folder) <= rankOf.get(from))) {
          const what = rankOf.has(folder) ? 'a higher layer' : 'a feature folder';
          faults.push(
            `${where}: ${from}/ is a lower layer and imports ${what} (${folder}/); it may import only ${allowed.length ? allowed.map((f) => `${f}/`).join(', ') : 'its own folder'}`,
          );
        }
      } else if (from !== null && from !== ROOT && !rankOf.has(folder)) {
        if (!edges.has(from)) edges.set(from, new Map());
        if (!edges.get(from).has(folder)) edges.get(from).set(folder, where);
      }
    }
  }
  for (const cycle of cyclesOf(edges)) {
    const steps = cycle.map((f, i) => edges.get(f).get(cycle[(i + 1) % cycle.length]));
    faults.push(`feature folders import in a cycle: ${[...cycle, cycle[0]].join(' -> ')} (${steps.join('; ')})`);
  }
  return faults;
}

/** One cycle through each group of folders that reach one another (Tarjan's strongly connected components). */
function cyclesOf(edges) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v)?.keys() ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) groups.push(new Set(group));
    }
  };
  for (const v of [...edges.keys()].sort()) if (!index.has(v)) visit(v);
  // a shortest way back to the group's first folder, by breadth-first search inside the group
  return groups.map((group) => {
    const start = [...group].sort()[0];
    const before = new Map([[start, null]]);
    const queue = [start];
    while (queue.length) {
      const v = queue.shift();
      for (const w of edges.get(v).keys()) {
        if (!group.has(w)) continue;
        if (w === start) {
          const cycle = [v];
          for (let u = before.get(v); u !== null; u = before.get(u)) cycle.unshift(u);
          return cycle;
        }
        if (!before.has(w)) {
          before.set(w, v);
          queue.push(w);
        }
      }
    }
    return [start];
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const root = path.resolve(process.argv[2] ?? path.join(here, '..', '..', 'web', 'src'));
  const faults = checkImports(root);
  for (const fault of faults) console.error(fault);
  if (faults.length) {
    console.error(`imports: ${faults.length} fault(s) in ${root}`);
    process.exit(1);
  }
}
