// The derived lists of one classification report: plot records, rank groups, the summary, the
// distribution table's records and the hierarchy forest.
import type { Selectable } from 'kysely';
import type { Database } from '../../db/schema/database';

export type ReportRow = Selectable<Database['processed_kraken_uniq_report']>;

export interface PlotRecord {
  taxon: string;
  percentage: number;
  reads: number;
  taxReads: number;
  kmers: number;
  dup: number;
  cov: number;
  e_score: number;
}

export interface RankGroup {
  rankBase: string;
  rankName: string;
  plotData: PlotRecord[];
}

export interface Summary {
  totalReads: number;
  classifiedReads: number;
  unclassifiedReads: number;
  classificationRate: number;
  uniqueTaxa: number;
}

export const plotRecord = (row: ReportRow): PlotRecord => ({
  taxon: row.tax_name,
  percentage: row.percentage,
  reads: row.reads,
  taxReads: row.tax_reads,
  kmers: row.kmers,
  dup: row.duplication,
  cov: row.coverage,
  e_score: row.e_score,
});

/** The rows grouped by rank, groups in the order their rank first occurs. */
export function rankGroups(rows: readonly ReportRow[]): RankGroup[] {
  const groups = new Map<string, RankGroup>();
  for (const row of rows) {
    let group = groups.get(row.rank);
    if (!group) groups.set(row.rank, (group = { rankBase: row.rank, rankName: row.rank, plotData: [] }));
    group.plotData.push(plotRecord(row));
  }
  return [...groups.values()];
}

// The engine's reports name their root "root" (rank "no rank"); other references write "Root" or
// "Life", or give the rank "Root". Compared without regard to case.
const isRootName = (name: string) => ['root', 'life'].includes(String(name).toLowerCase());
const isRootRow = (row: ReportRow) => String(row.rank).toLowerCase() === 'root' || isRootName(row.tax_name);

/** A stored count or share as a number (rows may carry them as texts). */
const numberOf = (value: unknown) => (typeof value === 'number' ? value : Number(value ?? 0) || 0);

export function summarize(rows: readonly ReportRow[]): Summary {
  const root = rows.find(isRootRow);
  const classifiedReads = root ? numberOf(root.reads) : 0;
  const classificationRate = root ? numberOf(root.percentage) : 0;
  const unclassifiedReads = classificationRate > 0 ? Math.round((classifiedReads * (100 - classificationRate)) / classificationRate) : 0;
  return {
    totalReads: classifiedReads + unclassifiedReads,
    classifiedReads,
    unclassifiedReads,
    classificationRate,
    uniqueTaxa: rows.filter((row) => !isRootName(row.tax_name)).length,
  };
}

/** The ranks in order of first occurrence (the rank filter's options after "All Ranks"). */
export const rankOptions = (rows: readonly ReportRow[]): string[] => [...new Set(rows.map((row) => row.rank))];

/** Rank groups that get a distribution card. */
export const chartedGroups = (groups: readonly RankGroup[]) => groups.filter((g) => g.rankBase.toUpperCase() !== 'NO RANK');

export const capitalized = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export type SortKey = keyof PlotRecord;
export type SortDirection = 'asc' | 'desc';
export interface SortRule {
  key: SortKey;
  direction: SortDirection;
}

export const INITIAL_SORT: SortRule = { key: 'percentage', direction: 'desc' };

/** The sort after a click on `key`'s header, given the rule the last click set (none before the first). */
export const sortAfterClick = (key: SortKey, lastClick: SortRule | null): SortRule => ({
  key,
  direction: lastClick?.key === key && lastClick.direction === 'asc' ? 'desc' : 'asc',
});

function compare(a: unknown, b: unknown, direction: SortDirection): number {
  if (typeof a === 'string' && typeof b === 'string') return direction === 'asc' ? a.localeCompare(b) : b.localeCompare(a);
  const x = (a ?? 0) as number;
  const y = (b ?? 0) as number;
  const order = x < y ? -1 : x > y ? 1 : 0;
  return direction === 'asc' ? order : -order;
}

/** The distribution table's records: rank filter, then the search in lower case, then the sort. */
export function listedRecords(rows: readonly ReportRow[], search: string, rank: string, sort: SortRule): PlotRecord[] {
  const needle = search.toLowerCase();
  return rows
    .filter((row) => rank === 'all' || row.rank === rank)
    .map(plotRecord)
    .filter((record) => (record.taxon ?? '').toLowerCase().includes(needle))
    .sort((a, b) => compare(a[sort.key], b[sort.key], sort.direction));
}

export interface DistributionData {
  records: PlotRecord[];
  leftMax: number;
  rightMax: number;
  min: number;
  max: number;
  avg: number;
}

/** A distribution card's chart: the 20 largest taxa by percentage, coverage in percent. */
export function distributionData(group: RankGroup): DistributionData {
  const records = [...group.plotData]
    .sort((a, b) => (b.percentage ?? 0) - (a.percentage ?? 0))
    .slice(0, 20)
    .map((record) => ({ ...record, cov: (record.cov ?? 0) * 100 }));
  const stacked = Math.max(0, ...records.map((r) => (r.percentage ?? 0) + r.cov));
  const dup = Math.max(0, ...records.map((r) => r.dup ?? 0));
  const shares = records.map((r) => r.percentage ?? 0);
  return {
    records,
    leftMax: Math.ceil(stacked * 1.1),
    rightMax: Math.max(1, Math.ceil(dup * 1.1)),
    min: shares.length ? Math.min(...shares) : 0,
    max: shares.length ? Math.max(...shares) : 0,
    avg: shares.length ? shares.reduce((s, v) => s + v, 0) / shares.length : 0,
  };
}

export interface HierarchyNode {
  id: string;
  name: string;
  rank: string;
  percentage: number;
  reads: number;
  tax_id: number;
  children: HierarchyNode[];
}

/** Every row a node; a row whose parent is another row of the list is that node's child. */
export function hierarchyForest(rows: readonly ReportRow[]): HierarchyNode[] {
  const nodes = new Map<string, HierarchyNode>();
  for (const row of rows) {
    nodes.set(row.id, { id: row.id, name: row.tax_name, rank: row.rank, percentage: row.percentage, reads: row.reads, tax_id: row.tax_id, children: [] });
  }
  const tops: HierarchyNode[] = [];
  for (const row of rows) {
    const node = nodes.get(row.id)!;
    const parent = row.parent_id && row.parent_id !== row.id ? nodes.get(row.parent_id) : undefined;
    if (parent) parent.children.push(node);
    else tops.push(node);
  }
  return tops;
}
