import { describe, expect, test } from 'vitest';
import { JsonRowList } from '../db/jsonRowList';
import { readReplyBytes } from '../test/replyBytes';

const bytesOf = (text: string) => new TextEncoder().encode(text);
const underReport = (path: readonly string[]) => path.length === 2 && path[0] === 'report';

/** The rows of a row list, read back from its parts. */
function rowsOf(list: JsonRowList): unknown[] {
  const decoder = new TextDecoder();
  return [...list.parts()].flatMap((part) => JSON.parse(decoder.decode(part)) as unknown[]);
}

/** The reply with each row list replaced by its rows, to compare with JSON.parse. */
function restored(value: unknown): unknown {
  if (value instanceof JsonRowList) return rowsOf(value);
  if (value && typeof value === 'object' && !Array.isArray(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, restored(v)]));
  return value;
}

// Rows whose strings hold what a careless scanner takes for structure: brackets, braces, commas,
// escaped quotes, a backslash before the closing quote, and multi-byte characters.
const tricky = [
  { id: 'a', quality: '},{"x":[]]}', note: 'say \\"hi\\"' },
  { id: 'b', quality: 'ends with a backslash \\\\', nested: { list: [1, [2, { three: '3]' }]] } },
  { id: 'c', tax_name: 'Näsby ✓ 🐝', classified: true, depth: null, n: -1.5e-7 },
];

const replies: [string, string][] = [
  ['compact', JSON.stringify({ status: 'Success', report: { raw_sequences: tricky, other: [1, 2], empty: [] } })],
  ['spaced', `{ "status" : "Success" ,\n "report" : {\n\t"raw_sequences" : [ ${tricky.map((r) => JSON.stringify(r, null, 2)).join(' ,\n ')} ] ,\n "n" : 12 } }\n`],
  ['one row', JSON.stringify({ report: { rows: [{ id: 'only' }] }, status: 'Success' })],
  ['no report', JSON.stringify({ status: 'Failed', detail: { reason: 'x' } })],
];

describe('reading a reply in parts', () => {
  test.each(replies)('%s: gives what JSON.parse gives, for every part size', async (_name, text) => {
    for (const partBytes of [1, 40, 1 << 20]) {
      const value = await readReplyBytes(bytesOf(text), { isRowList: underReport, partBytes });
      expect(restored(value)).toEqual(JSON.parse(text));
    }
  });

  test('row lists keep count, size and parts; other lists under the report are row lists too, others plain values', async () => {
    const text = JSON.stringify({ status: 'Success', report: { raw_sequences: tricky, empty: [] }, list: [1, 2] });
    const reply = (await readReplyBytes(bytesOf(text), { isRowList: underReport, partBytes: 1 })) as {
      report: Record<string, JsonRowList>;
      list: unknown;
    };
    const rows = reply.report.raw_sequences!;
    expect(rows).toBeInstanceOf(JsonRowList);
    expect([rows.count, rows.partCount]).toEqual([3, 3]);
    expect(rows.byteLength).toBe(bytesOf(JSON.stringify(tricky)).length);
    expect([reply.report.empty!.count, reply.report.empty!.partCount]).toEqual([0, 0]);
    expect(reply.list).toEqual([1, 2]);
    // Parts grow to the part size before the next row starts a new one.
    const big = (await readReplyBytes(bytesOf(text), { isRowList: underReport, partBytes: 100 })) as typeof reply;
    expect(big.report.raw_sequences!.partCount).toBe(2);
    expect(rowsOf(big.report.raw_sequences!)).toEqual(tricky);
  });

  test('a key named __proto__ is an own property, as JSON.parse makes it', async () => {
    const value = (await readReplyBytes(bytesOf('{"__proto__":{"polluted":true},"a":1}'), { isRowList: () => false })) as object;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(['__proto__', 'a']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  test.each([
    ['a truncated row list', '{"report":{"rows":[{"id":"a"},{"id":"b"', 'unterminated object or array at byte 30.'],
    ['an unterminated string', '{"report":{"rows":[{"id":"a}]}}', 'unterminated string at byte 25'],
    ['a trailing comma in a row list', '{"report":{"rows":[{"id":"a"},]}}', 'unexpected character at byte 30.'],
    ['rows without a comma', '{"report":{"rows":[{"id":"a"} {"id":"b"}]}}', "expected ',' or ']' at byte 30."],
    ['a missing colon', '{"status" "Success"}', "expected ':' at byte 10"],
    ['text after the reply', '{"status":"Success"} x', 'unexpected text after the reply at byte 21'],
    ['a bad leaf', '{"status":Success}', 'at byte 10'],
    ['nothing at all', '', 'unexpected end at byte 0'],
  ])('%s fails with a SyntaxError naming the byte', async (_name, text, message) => {
    const reading = readReplyBytes(bytesOf(text), { isRowList: underReport, partBytes: 1 });
    await expect(reading).rejects.toThrow(SyntaxError);
    await expect(reading).rejects.toThrow(message);
  });
});
