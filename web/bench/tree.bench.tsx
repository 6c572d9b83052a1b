// Benchmark, not a test: a tree of 10,000 nodes (1,000 folders, 9,000 sampling events) built,
// rendered with every folder open, and redrawn after a synchronised change. Each figure comes
// with a baseline measured in the same run:
// - building against one Map and one push per row (the least any one-pass build does), and at
//   2x and 4x the size, so a linear build shows ratios near 2 and 4;
// - rendering against 10,000 plain list items;
// - the redraw after a downloaded rename against the live query's own answer to it.
// Run: npm run bench:tree
import { act, render } from '@testing-library/react';
import { useMemo } from 'react';
import { expect, test } from 'vitest';
import { createQueryLayer } from '../src/db/query';
import { SyncDatabaseProvider } from '../src/sync/DatabaseContext';
import { watchQuery } from '../src/db/liveQuery';
import { buildFileTree, type FileTreeNode } from '../src/tree/buildFileTree';
import { FileNodeTree } from '../src/tree/FileNodeTree';
import type { FileNodeRow, SampleGroupRow } from '../src/tree/types';
import { useFileTree } from '../src/tree/useFileTree';
import { benchDatabase, figureReport, median, ms } from './support';

const FOLDERS = 1000;
const NODES = 10_000;

function rowsOf(folders: number, nodes: number): { nodes: FileNodeRow[]; groups: Map<string, SampleGroupRow> } {
  const rows: FileNodeRow[] = [];
  const groups = new Map<string, SampleGroupRow>();
  const time = (i: number) => new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString();
  const roots = Math.max(1, Math.floor(folders / 10));
  for (let i = 0; i < folders; i++) {
    const parent = i < roots ? null : `f${i % roots}`;
    rows.push({
      id: `f${i}`,
      org_id: 'o',
      parent_id: parent,
      name: `Folder ${i}`,
      type: 'folder',
      created_at: time(i),
      updated_at: time(i),
      version: 1,
      sample_group_id: null,
      droppable: 1,
    });
  }
  for (let i = folders; i < nodes; i++) {
    const id = `e${i}`;
    rows.push({
      id,
      org_id: 'o',
      parent_id: `f${i % folders}`,
      name: `Event ${i}`,
      type: 'sampleGroup',
      created_at: time(i),
      updated_at: time(i),
      version: 1,
      sample_group_id: id,
      droppable: 0,
    });
    groups.set(id, { id, excluded: i % 7 === 0 ? 1 : 0, penguin_present: i % 3 === 0 ? 1 : 0, proximity_category: i % 2 ? 'Close' : null } as SampleGroupRow);
  }
  return { nodes: rows, groups };
}

const line = figureReport();

test('building is linear and close to a single pass', () => {
  const sizes = [1, 2, 4].map((k) => rowsOf(FOLDERS * k, NODES * k));
  const build = sizes.map(({ nodes, groups }) => median(7, () => buildFileTree(nodes, groups)));
  const baseline = median(7, () => {
    const map = new Map<string, { children: unknown[] }>();
    for (const row of sizes[0].nodes) map.set(row.id, { ...row, children: [] });
    const roots: unknown[] = [];
    for (const row of sizes[0].nodes) (row.parent_id ? map.get(row.parent_id)?.children : roots)?.push(row);
  });
  line(`build 10,000 nodes: ${ms(build[0])}; one-pass baseline ${ms(baseline)}; ratio ${(build[0] / baseline).toFixed(2)}`);
  line(`build 20,000 / 10,000: ${(build[1] / build[0]).toFixed(2)}; 40,000 / 10,000: ${(build[2] / build[0]).toFixed(2)} (linear: 2 and 4)`);
  expect(buildFileTree(sizes[0].nodes, sizes[0].groups)).toHaveLength(FOLDERS / 10);
});

test('rendering every node', () => {
  const { nodes, groups } = rowsOf(FOLDERS, NODES);
  const tree = buildFileTree(nodes, groups);
  const expanded = new Set(nodes.filter((n) => n.type === 'folder').map((n) => n.id));
  const noop = () => undefined;
  const timed = (element: JSX.Element) => {
    const start = performance.now();
    const view = render(element);
    const took = performance.now() - start;
    view.unmount();
    return took;
  };
  const plain = (t: FileTreeNode[]) => (
    <ul>
      {t.map((n) => (
        <li key={n.id}>
          {n.name}
          {n.children.length > 0 && plain(n.children)}
        </li>
      ))}
    </ul>
  );
  const baseline = timed(plain(tree));
  const full = timed(<FileNodeTree nodes={tree} expanded={expanded} selectedId="e5" canModify canDelete onClick={noop} onMove={noop} onDelete={noop} />);
  line(`render 10,000 nodes, all open: ${ms(full)}; plain list baseline ${ms(baseline)}; ratio ${(full / baseline).toFixed(2)}`);
});

const local = benchDatabase('tree-bench.db', async (db) => {
  const { nodes, groups } = rowsOf(FOLDERS, NODES);
  await db.applyRemoteChanges(
    [
      ...[...groups.values()].map((g) => ({
        table: 'sample_group_metadata',
        op: 'PUT' as const,
        id: g.id,
        data: { ...g, created_at: '2026-01-01T00:00:00Z', human_readable_sample_id: g.id, collection_date: '2026-01-01', loc_id: 'l', updated_at: 'x' },
      })),
      ...nodes.map((n) => ({ table: 'file_nodes', op: 'PUT' as const, id: n.id, data: { ...n } })),
    ],
    {},
  );
});

test('a synchronised change redraws the tree', async () => {
  const { db } = local;
  const expanded = new Set(Array.from({ length: FOLDERS }, (_, i) => `f${i}`));
  const noop = () => undefined;
  function Tree() {
    const { fileTree, loading } = useFileTree();
    const shown = useMemo(() => fileTree, [fileTree]);
    if (loading) return <p>loading</p>;
    return <FileNodeTree nodes={shown} expanded={expanded} selectedId={undefined} canModify canDelete onClick={noop} onMove={noop} onDelete={noop} />;
  }
  const view = render(
    <SyncDatabaseProvider database={db}>
      <Tree />
    </SyncDatabaseProvider>,
  );
  const shows = (name: string) => view.container.querySelector(`[aria-label="${name}"]`) !== null;
  // React applies the updates of an act scope when the scope ends, so each wait is a scope of its own
  const until = async (name: string, stepMs: number) => {
    while (!shows(name)) await act(() => new Promise((r) => setTimeout(r, stepMs)));
  };
  await until('Event 9999', 20);

  const q = createQueryLayer(db);
  const nodesSql = q.selectFrom('file_nodes').selectAll().orderBy('created_at', 'asc').compile();
  const redraws: number[] = [];
  const answers: number[] = [];
  for (let round = 0; round < 3; round++) {
    const name = `Renamed ${round}`;
    // baseline: the live query's own answer to the same kind of change
    const answered = new Promise<number>((done) => {
      let first = true;
      const stop = watchQuery(db, nodesSql.sql, nodesSql.parameters as never, {
        onResult: () => {
          if (first) return void (first = false);
          stop();
          done(performance.now());
        },
      });
    });
    await new Promise((r) => setTimeout(r, 50));
    const start = performance.now();
    await act(() => db.applyRemoteChanges([{ table: 'file_nodes', op: 'PUT', id: 'e5000', data: { ...rowsOf(FOLDERS, NODES).nodes[5000], name } }], {}));
    await until(name, 1);
    redraws.push(performance.now() - start);
    answers.push((await answered) - start);
  }
  const mid = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  line(
    `synchronised rename to redrawn tree (10,000 nodes): ${ms(mid(redraws))}; live query answer baseline ${ms(mid(answers))}; ratio ${(mid(redraws) / mid(answers)).toFixed(2)}`,
  );
  view.unmount();
});
