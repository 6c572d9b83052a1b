import { describe, expect, test } from 'vitest';
import { joinedRows, readReplyParts, StreamedRowList, type RowsPart } from './replyParts';

const bytesOf = (text: string) => new TextEncoder().encode(text);
const underReport = (path: readonly string[]) => path.length === 2 && path[0] === 'report';

/** The bytes of `text` cut at the given offsets; `pulled` counts the parts taken so far. */
function cutAt(text: string, cuts: readonly number[]) {
  const bytes = bytesOf(text);
  const state = { pulled: 0 };
  const bounds = [0, ...cuts, bytes.length];
  async function* parts() {
    for (let i = 0; i + 1 < bounds.length; i++) {
      state.pulled++;
      yield bytes.slice(bounds[i], bounds[i + 1]);
    }
  }
  return { parts: parts(), state };
}

/** Every part as [path, its rows], and the reply the generator returns. */
async function readAll(parts: AsyncIterable<Uint8Array>, partBytes: number) {
  const seen: [string, unknown[]][] = [];
  const rows = readReplyParts(parts, { isRowList: underReport, partBytes });
  let step = await rows.next();
  for (; !step.done; step = await rows.next()) {
    const [part] = [...step.value.rows.parts()];
    seen.push([step.value.path.join('.'), JSON.parse(new TextDecoder().decode(part)) as unknown[]]);
  }
  return { seen, reply: step.value };
}

// Rows whose strings hold what a careless scanner takes for structure, and multi-byte characters
// (which a cut may split).
const tricky = [
  { id: 'a', quality: '},{"x":[]]}', note: 'say \\"hi\\"' },
  { id: 'b', quality: 'ends with a backslash \\\\', nested: { list: [1, [2, { three: '3]' }]] } },
  { id: 'c', tax_name: 'Näsby ✓ 🐝', classified: true, depth: null, n: -1.5e-7 },
  // strings longer than the scanner walks byte by byte, with escapes far in and at their ends
  { id: 'd', sequence: 'ACGT'.repeat(17) + '"}]\\', quality: '\\"' + 'I'.repeat(66) + '\\\"🐝' },
];
const reply = `{ "status" : "Success" ,\n "report" : { "first" : [ ${tricky.map((r) => JSON.stringify(r, null, 1)).join(' ,\n ')} ] , "empty": [], "n" : 12 ,"raw":${JSON.stringify(tricky)}} }\n`;

describe('reading a reply as its parts arrive', () => {
  test('a part is cut at row boundaries into statements of about the size asked for, every row once and in order', async () => {
    // rows of some 60 bytes, one of 400; parts of 1,000 bytes in statements of 200
    const rows = Array.from({ length: 40 }, (_, i) => ({ id: `r${String(i).padStart(3, '0')}`, sequence: i === 17 ? 'A'.repeat(400) : 'ACGT'.repeat(8) }));
    const reading = readReplyParts(cutAt(JSON.stringify({ report: { reads: rows } }), [333]).parts, {
      isRowList: underReport,
      partBytes: 1000,
      statementBytes: 200,
    });
    const statements: unknown[][][] = [];
    for (let step = await reading.next(); !step.done; step = await reading.next())
      statements.push([...step.value.rows.parts()].map((text) => JSON.parse(new TextDecoder().decode(text)) as unknown[]));
    expect(statements.length).toBeGreaterThan(1);
    expect(statements.every((part) => part.length > 1)).toBe(true);
    expect(statements.flat(2)).toEqual(rows);
    for (const statement of statements.flat(1)) {
      // a statement ends with the first row that takes it to the size, or holds one larger row
      const size = JSON.stringify(statement).length - 2;
      const last = JSON.stringify(statement.at(-1)).length;
      expect(statement.length === 1 || size - last - 1 < 200).toBe(true);
    }
  });

  test("a list's parts joined give its rows in order, over the parts' own bytes; a releasing list lets each part go once read", async () => {
    const rows = Array.from({ length: 30 }, (_, i) => ({ id: `r${i}`, sequence: 'ACGT'.repeat(4 + (i % 5)) }));
    const reading = readReplyParts(cutAt(JSON.stringify({ report: { reads: rows } }), [401, 802]).parts, {
      isRowList: underReport,
      partBytes: 300,
      statementBytes: 120,
    });
    const held = [];
    let step = await reading.next();
    for (; !step.done; step = await reading.next()) held.push(step.value.rows);
    const whole = (step.value as { report: { reads: StreamedRowList } }).report.reads;
    const read = (list: ReturnType<typeof joinedRows>) => [...list.parts()].flatMap((text) => JSON.parse(new TextDecoder().decode(text)) as unknown[]);
    const joined = joinedRows(held, whole);
    expect([joined.count, joined.partCount]).toEqual([30, held.reduce((n, list) => n + list.partCount, 0)]);
    expect(read(joined)).toEqual(rows);
    expect(read(joined)).toEqual(rows); // read again: the same
    const releasing = joinedRows(held, whole, true);
    expect(read(releasing)).toEqual(rows);
    expect([read(releasing), releasing.partCount, releasing.count]).toEqual([[], 0, 30]);
  });

  test('a reply cut at any byte, or at any two, gives the same row parts and the same reply', async () => {
    const whole = await readAll(cutAt(reply, []).parts, 60);
    // parts of a row or two (a part ends at the first row that takes it to 60 bytes)
    expect(whole.seen.map(([path, rows]) => [path, rows.length])).toEqual([
      ['report.first', 1],
      ['report.first', 1],
      ['report.first', 1],
      ['report.first', 1],
      ['report.raw', 1],
      ['report.raw', 1],
      ['report.raw', 1],
      ['report.raw', 1],
    ]);
    for (const path of ['report.first', 'report.raw']) expect(whole.seen.filter(([p]) => p === path).flatMap(([, rows]) => rows)).toEqual(tricky);
    const coarse = await readAll(cutAt(reply, []).parts, 150);
    expect(coarse.seen.map(([path, rows]) => [path, rows.length])).toEqual([
      ['report.first', 2],
      ['report.first', 2],
      ['report.raw', 2],
      ['report.raw', 2],
    ]);
    expect(whole.reply).toEqual({
      status: 'Success',
      report: { first: new StreamedRowList(4, expect.any(Number) as number), empty: new StreamedRowList(0, 2), n: 12, raw: expect.any(StreamedRowList) },
    });
    const n = bytesOf(reply).length;
    for (let cut = 1; cut < n; cut++) expect(await readAll(cutAt(reply, [cut]).parts, 60)).toEqual(whole);
    for (let a = 1; a < n; a += 7) for (let b = a + 1; b < n; b += 5) expect(await readAll(cutAt(reply, [a, b]).parts, 60)).toEqual(whole);
    // one byte at a time
    expect(
      await readAll(
        cutAt(
          reply,
          Array.from({ length: n - 1 }, (_, i) => i + 1),
        ).parts,
        60,
      ),
    ).toEqual(whole);
  });

  test('each row part is passed on before the reply after it is read', async () => {
    const rows = Array.from({ length: 50 }, (_, i) => ({ id: `row-${i}`, sequence: 'ACGT'.repeat(10) }));
    const text = JSON.stringify({ status: 'Success', report: { raw: rows } });
    const size = bytesOf(text).length;
    const cuts = Array.from({ length: Math.floor(size / 100) }, (_, i) => (i + 1) * 100);
    const { parts, state } = cutAt(text, cuts);
    const reading = readReplyParts(parts, { isRowList: underReport, partBytes: 200 });
    const pulledAt: number[] = [];
    let got = 0;
    for (let step = await reading.next(); !step.done; step = await reading.next()) {
      pulledAt.push(state.pulled);
      got += (step.value as RowsPart).rows.count;
      // a part holds its rows only, in a buffer of its own
      expect((step.value as RowsPart).rows.byteLength).toBeLessThan(200 + 100);
    }
    expect(got).toBe(50);
    // The parts of the reply are taken a few at a time as the rows go out, never all up front.
    expect(pulledAt[0]).toBeLessThanOrEqual(4);
    for (let i = 1; i < pulledAt.length; i++) expect(pulledAt[i]! - pulledAt[i - 1]!).toBeLessThanOrEqual(4);
    expect(pulledAt[0]).toBeLessThan((cuts.length + 1) / 4);
  });

  test.each([
    ['a truncated row list', '{"report":{"rows":[{"id":"a"},{"id":"b"', 'unterminated object or array at byte 30.'],
    ['an unterminated string', '{"report":{"rows":[{"id":"a}]}}', 'unterminated string at byte 25'],
    ['rows without a comma', '{"report":{"rows":[{"id":"a"} {"id":"b"}]}}', "expected ',' or ']' at byte 30."],
    ['text after the reply', '{"status":"Success"} x', 'unexpected text after the reply at byte 21'],
    ['a bad leaf', '{"status":Success}', 'at byte 10'],
  ])('%s fails with a SyntaxError naming the byte, wherever the bytes are cut', async (_name, text, message) => {
    for (let cut = 1; cut < text.length; cut++) {
      const reading = readAll(cutAt(text, [cut]).parts, 1);
      await expect(reading).rejects.toThrow(SyntaxError);
      await expect(reading).rejects.toThrow(message);
    }
  });
});
