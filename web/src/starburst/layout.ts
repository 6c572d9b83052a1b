// The starburst's model: the chart tree of the report rows around the focus, its partition into
// rings, each arc's shape, colour and label, and the tooltip's text.
import { arc, hierarchy, partition, type HierarchyRectangularNode } from 'd3';
import type { Selectable } from 'kysely';
import type { Database } from '../db/schema/database';
import { CENTRE_COLOUR, FALLBACK_COLOUR, FIRST_RING_PALETTE, deeperColour } from './colours';

/** A row of the classification report, the chart's input. */
export type ReportRow = Selectable<Database['processed_kraken_uniq_report']>;

export const VIEW_SIZE = 700;
export const RING_WIDTH = VIEW_SIZE / 24;
export const CHAR_WIDTH = 6;

export interface ChartNode {
  name: string;
  id?: string;
  value: number;
  coverage?: number;
  duplication?: number;
  e_score?: number;
  percentage?: number;
  rank?: string;
  tax_id?: number;
  row?: ReportRow;
  children: ChartNode[];
}

export type LaidOutNode = HierarchyRectangularNode<ChartNode> & { colour: string };

/** For every row id, its child rows in row order. */
export function childrenMap(rows: readonly ReportRow[]): Map<string, ReportRow[]> {
  const map = new Map<string, ReportRow[]>();
  for (const row of rows) map.set(row.id, []);
  for (const row of rows) if (row.parent_id && row.parent_id !== row.id) map.get(row.parent_id)?.push(row);
  return map;
}

function chartNode(row: ReportRow, children: Map<string, ReportRow[]>, path: Set<string>): ChartNode {
  // a parent chain that loops back is cut where it returns
  const below = path.has(row.id) ? [] : (children.get(row.id) ?? []);
  path.add(row.id);
  const node: ChartNode = {
    name: row.tax_name,
    id: row.id,
    value: row.tax_reads,
    coverage: row.coverage,
    duplication: row.duplication,
    e_score: row.e_score,
    percentage: row.percentage,
    rank: row.rank,
    tax_id: row.tax_id,
    row,
    children: below.filter((child) => !path.has(child.id)).map((child) => chartNode(child, children, path)),
  };
  path.delete(row.id);
  return node;
}

/** The chart's root: the focused taxon, else the one top row or a "dummyRoot" over several; none for no rows. */
export function chartRoot(rows: readonly ReportRow[], children: Map<string, ReportRow[]>, focus: string | null): ChartNode | null {
  const focused = focus === null ? undefined : rows.find((row) => row.id === focus);
  if (focused) return chartNode(focused, children, new Set());
  const tops = rows.filter((row) => !row.parent_id || row.parent_id === row.id || !children.has(row.parent_id));
  if (tops.length === 0) return null;
  if (tops.length === 1) return chartNode(tops[0]!, children, new Set());
  return { name: 'dummyRoot', value: 0, children: tops.map((row) => chartNode(row, children, new Set())) };
}

/** Clade sums, children largest first, the partition into rings, and the colour of every node. */
export function layOut(root: ChartNode): LaidOutNode[] {
  const tree = hierarchy(root)
    .sum((d) => d.value ?? 0)
    .sort((a, b) => (b.value ?? 0) - (a.value ?? 0));
  const laid = partition<ChartNode>().size([2 * Math.PI, tree.height + 1])(tree);
  const nodes = laid.descendants() as LaidOutNode[]; // breadth first, children in layout order
  let nextPaletteColour = 0;
  for (const node of nodes) {
    if (node.depth === 0) node.colour = node.data.id === undefined ? FALLBACK_COLOUR : CENTRE_COLOUR;
    else if (node.depth === 1) node.colour = FIRST_RING_PALETTE[nextPaletteColour++ % FIRST_RING_PALETTE.length]!;
    else node.colour = (node.parent as LaidOutNode).colour ? deeperColour((node.parent as LaidOutNode).colour, node.depth) : FALLBACK_COLOUR;
  }
  return nodes;
}

interface Band {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

export const arcPath = arc<Band>()
  .startAngle((n) => n.x0)
  .endAngle((n) => n.x1)
  .padAngle((n) => Math.min((n.x1 - n.x0) / 2, 0.01))
  .padRadius(RING_WIDTH * 0.1)
  .innerRadius((n) => n.y0 * RING_WIDTH)
  .outerRadius((n) => Math.max(n.y0 * RING_WIDTH, n.y1 * RING_WIDTH - 1));

/** The invisible arc at the middle radius that a label runs along. */
export const labelPath = arc<Band>()
  .startAngle((n) => n.x0)
  .endAngle((n) => n.x1)
  .padAngle((n) => Math.min((n.x1 - n.x0) / 2, 0.005))
  .innerRadius((n) => ((n.y0 + n.y1) / 2) * RING_WIDTH)
  .outerRadius((n) => ((n.y0 + n.y1) / 2) * RING_WIDTH);

/** A node is labelled when its arc at the middle radius is long enough for its name. */
export const hasLabel = (n: Band & { data: { name: string } }) => ((n.y0 + n.y1) / 2) * RING_WIDTH * (n.x1 - n.x0) >= CHAR_WIDTH * n.data.name.length;

/** The tooltip's lines for a node. */
export function tooltipLines(n: HierarchyRectangularNode<ChartNode>): string[] {
  const row = n.data.row;
  return [
    n.data.name,
    ` Taxonomic Rank: ${n.data.rank ?? ''}`,
    ` Reads:${n.value ?? 0}`,
    ` Percentage: ${row?.percentage ?? ''}`,
    ` Coverage: ${row?.coverage ?? ''}`,
    ` Duplication: ${row?.duplication ?? ''}`,
    ` E-Score: ${row?.e_score ?? ''}`,
    ` Taxonomy ID: ${n.data.tax_id ?? ''}`,
  ];
}

/** The focus after a click on the centre: the current root's parent in the list, else none. */
export function focusAfterCentreClick(root: ChartNode | null, children: Map<string, ReportRow[]>): string | null {
  const parent = root?.row?.parent_id;
  return parent && children.has(parent) ? parent : null;
}
