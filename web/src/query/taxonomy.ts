// The taxonomy as a map keyed by numeric id, and the walks up it. Every walk stops at a node it
// has already visited, so a cycle in the data ends the walk instead of hanging the page.

export interface TaxonNode {
  id: number;
  parent_id: number;
  tax_name: string;
  rank: string;
}

export type TaxonomyMap = Map<number, TaxonNode>;

const numberOr0 = (value: unknown) => {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
};

export function buildTaxonomyMap(rows: readonly { id: unknown; parent_id: unknown; tax_name: string; rank: string }[]): TaxonomyMap {
  const map: TaxonomyMap = new Map();
  for (const row of rows) {
    const id = numberOr0(row.id);
    map.set(id, { id, parent_id: numberOr0(row.parent_id), tax_name: row.tax_name, rank: row.rank });
  }
  return map;
}

/** The nearest node at `rank` from `taxon` upwards, the taxon itself included. */
export function findAncestorAtRank(taxonomy: TaxonomyMap, taxon: number, rank: string): number | undefined {
  const seen = new Set<number>();
  let current = taxon;
  while (!seen.has(current)) {
    seen.add(current);
    const node = taxonomy.get(current);
    if (!node) return undefined;
    if (node.rank === rank) return node.id;
    if (!taxonomy.has(node.parent_id)) return undefined;
    current = node.parent_id;
  }
  return undefined;
}

/** The ids from `taxon` up to the top. */
export function ancestorPath(taxonomy: TaxonomyMap, taxon: number): number[] {
  const path: number[] = [];
  const seen = new Set<number>();
  let current: number | undefined = taxon;
  while (current !== undefined && !seen.has(current)) {
    seen.add(current);
    path.push(current);
    const node = taxonomy.get(current);
    current = node && taxonomy.has(node.parent_id) ? node.parent_id : undefined;
  }
  return path;
}

export function lowestCommonAncestor(taxonomy: TaxonomyMap, a: number, b: number): number | undefined {
  if (a === b) return a;
  const above = new Set(ancestorPath(taxonomy, a));
  return ancestorPath(taxonomy, b).find((id) => above.has(id));
}

export const NO_COMMON_ANCESTOR = 999;

/** Steps from a up to their common ancestor plus steps from b up to it. */
export function taxonDistance(taxonomy: TaxonomyMap, a: number, b: number): number {
  if (a === b) return 0;
  const pathA = ancestorPath(taxonomy, a);
  const pathB = ancestorPath(taxonomy, b);
  const common = lowestCommonAncestor(taxonomy, a, b);
  if (common === undefined) return NO_COMMON_ANCESTOR;
  return pathA.indexOf(common) + pathB.indexOf(common);
}
