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

/**
 * Cuts a list into consecutive batches of at most `size` entries whose JSON list (the entries'
 * JSON by `bytesOf`, with the brackets and commas) takes at most `maxBytes`; an entry larger than
 * that on its own goes in a batch of its own.
 */
export function chunkByBytes<T>(list: readonly T[], size: number, maxBytes: number, bytesOf: (item: T) => number): T[][] {
  if (!(size >= 1)) throw new Error(`Batch size must be at least 1, got ${size}`);
  const batches: T[][] = [];
  let batch: T[] = [];
  let bytes = 2;
  for (const item of list) {
    const itemBytes = bytesOf(item);
    if (batch.length > 0 && (batch.length >= size || bytes + 1 + itemBytes > maxBytes)) {
      batches.push(batch);
      batch = [];
      bytes = 2;
    }
    bytes += (batch.length > 0 ? 1 : 0) + itemBytes;
    batch.push(item);
  }
  if (batch.length > 0) batches.push(batch);
  return batches;
}

/** The length of a text in UTF-8 bytes. */
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) bytes += 1;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
      // a surrogate pair: four bytes for two code units
      bytes += 2;
      i++;
    } else bytes += 2;
  }
  return bytes;
}
