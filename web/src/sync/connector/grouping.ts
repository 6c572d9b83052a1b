import type { CrudEntry } from '../../db/crud';

/** Groups entries by table and operation; groups in the order of their first entries. */
export function groupCrudOperations(entries: readonly CrudEntry[]): Map<string, CrudEntry[]> {
  const groups = new Map<string, CrudEntry[]>();
  for (const entry of entries) {
    const key = `${entry.table}-${entry.op}`;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = []));
    group.push(entry);
  }
  return groups;
}

/** Cuts a list into consecutive batches of at most `size` entries. */
export function chunkArray<T>(list: readonly T[], size: number): T[][] {
  if (!(size >= 1)) throw new Error(`Batch size must be at least 1, got ${size}`);
  const batches: T[][] = [];
  for (let i = 0; i < list.length; i += size) batches.push(list.slice(i, i + size));
  return batches;
}
