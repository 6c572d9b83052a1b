// For tests: a reply whose bytes are all at hand, read as one part: each row list comes back
// whole, as a JsonRowList over its parts.
import type { JsonRowList } from '../db/jsonRowList';
import { joinedRows, readReplyParts, StreamedRowList, type ReplyReading } from '../import/replyParts';

export type { ReplyReading } from '../import/replyParts';

async function* once(bytes: Uint8Array): AsyncGenerator<Uint8Array> {
  yield bytes;
}

/**
 * The reply in `bytes` as JSON.parse would give it, but with each row list (by `isRowList`) as a
 * JsonRowList. Fails with a SyntaxError that names the byte where the text stops being JSON.
 */
export async function readReplyBytes(bytes: Uint8Array, reading: ReplyReading): Promise<unknown> {
  const lists = new Map<string, JsonRowList[]>();
  const rows = readReplyParts(once(bytes), reading);
  let step = await rows.next();
  for (; !step.done; step = await rows.next()) {
    const key = JSON.stringify(step.value.path);
    lists.set(key, [...(lists.get(key) ?? []), step.value.rows]);
  }
  const restore = (value: unknown, path: readonly string[]): unknown => {
    if (value instanceof StreamedRowList) return joinedRows(lists.get(JSON.stringify(path)) ?? [], value);
    if (value && typeof value === 'object' && !Array.isArray(value))
      for (const [key, inner] of Object.entries(value)) (value as Record<string, unknown>)[key] = restore(inner, [...path, key]);
    return value;
  };
  return restore(step.value, []);
}
