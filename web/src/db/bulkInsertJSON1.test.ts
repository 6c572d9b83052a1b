import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { LocalDatabase } from './localDatabase';
import { memoryDatabase } from '../test/memoryDatabase';
import { readReplyBytes } from '../test/replyBytes';
import { bulkInsertJSON1, bulkInsertSql } from './bulkInsertJSON1';
import { utf8Length } from './utf8Length';
import type { JsonRowList } from './jsonRowList';
import { HeldRowList, holdRows } from './heldRows';

let db: LocalDatabase;
let lines: string[];
beforeEach(async () => {
  db = await memoryDatabase();
  lines = [];
  for (const level of ['debug', 'info', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void lines.push(`${level} ${args.map(String).join(' ')}`));
  }
});
afterEach(async () => {
  vi.restoreAllMocks();
  await db.close();
});

test('one statement over jsonb_each, with its log lines in order', async () => {
  const rows = [
    { id: 'a', ammonia: 1.5, raw_data_id: 'r', sample_id: 's', org_id: 'o', user_id: 'ü' },
    { id: 'b', ammonia: 2, raw_data_id: 'r', sample_id: 's', org_id: 'o' },
  ];
  const columns = ['id', 'ammonia', 'raw_data_id', 'sample_id', 'org_id', 'user_id'];
  await bulkInsertJSON1(db, 'raw_nutrient_ammonia_data', columns, rows);
  expect(await db.getAll('SELECT id, ammonia, user_id FROM raw_nutrient_ammonia_data ORDER BY id')).toEqual([
    { id: 'a', ammonia: 1.5, user_id: 'ü' },
    { id: 'b', ammonia: 2, user_id: null },
  ]);
  const { sql, mappings } = bulkInsertSql('raw_nutrient_ammonia_data', columns);
  const size = new TextEncoder().encode(JSON.stringify(rows)).length;
  expect(lines.slice(0, 6)).toEqual([
    "info bulkInsertJSON1: Starting bulk insert into table 'raw_nutrient_ammonia_data'. Number of records: 2",
    `debug bulkInsertJSON1: Serialized data to JSON. Size: ${size} bytes.`,
    `debug bulkInsertJSON1: Column mappings: ${mappings}`,
    `debug bulkInsertJSON1: Constructed SQL query: ${sql}`,
    "debug bulkInsertJSON1: Executing SQL query for table 'raw_nutrient_ammonia_data' with JSON data.",
    expect.stringMatching(/^info bulkInsertJSON1: Successfully inserted 2 records into 'raw_nutrient_ammonia_data' in \d+ms\.$/),
  ]);
});

test("a list still in the reply's text goes part by part and stores what the objects store, with the same log lines", async () => {
  const rows = [
    { id: 'a', sequence: 'ACGT', quality: '},{"[', read: 3, start_time: '2024-01-01T00:00:00Z', user_id: 'ü 🐝' },
    { id: 'b', sequence: 'GG', quality: 'II', read: null },
    { id: 'c', sequence: '', quality: '\\"', ch: 1.25e-5 },
  ];
  const columns = ['id', 'sequence', 'quality', 'read', 'ch', 'start_time', 'user_id'];
  const select = `SELECT ${columns.join(', ')} FROM raw_fastq_data ORDER BY id`;
  await bulkInsertJSON1(db, 'raw_fastq_data', columns, rows);
  const fromObjects = await db.getAll(select);
  const objectLines = lines.splice(0);
  await db.execute('DELETE FROM raw_fastq_data');

  const text = JSON.stringify({ report: { raw_sequences: rows } });
  const reply = (await readReplyBytes(new TextEncoder().encode(text), { isRowList: (p) => p.length === 2, partBytes: 1 })) as {
    report: { raw_sequences: JsonRowList };
  };
  const spy = vi.spyOn(db, 'execute');
  await bulkInsertJSON1(db, 'raw_fastq_data', columns, reply.report.raw_sequences);
  expect(spy).toHaveBeenCalledTimes(3);
  expect(await db.getAll(select)).toEqual(fromObjects);
  const timing = / in \d+ms\.$/;
  expect(lines.map((l) => l.replace(timing, ''))).toEqual(objectLines.map((l) => l.replace(timing, '')));
});

test('rows held in the database store what the objects store, in their order, and leave no entry of their run behind', async () => {
  const rows = [
    { id: 'a', sequence: 'ACGT', quality: '},{"[', read: 3, user_id: 'ü 🐝' },
    { id: 'b', sequence: 'GG', quality: 'II', read: null },
    { id: 'c', sequence: '', quality: '\\"', ch: 1.25e-5 },
  ];
  const columns = ['id', 'sequence', 'quality', 'read', 'ch', 'user_id'];
  const select = `SELECT ${columns.join(', ')} FROM raw_fastq_data ORDER BY rowid`;
  await bulkInsertJSON1(db, 'raw_fastq_data', columns, rows);
  const fromObjects = await db.getAll(select);
  const objectLines = lines.splice(0);
  await db.execute('DELETE FROM raw_fastq_data');

  const encode = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
  const parts = [encode(rows.slice(0, 2)), encode(rows.slice(2))];
  // another run's entry, held between this run's, stays where it is
  await holdRows(db, 'run-1', 'raw_fastq_data', parts[0]!);
  await holdRows(db, 'run-2', 'raw_fastq_data', encode([{ id: 'other' }]));
  await holdRows(db, 'run-1', 'raw_fastq_data', parts[1]!);
  const bytes = new TextEncoder().encode(JSON.stringify(rows)).length;
  const stored: number[] = [];
  await bulkInsertJSON1(db, 'raw_fastq_data', columns, new HeldRowList('run-1', 'raw_fastq_data', 3, bytes), (n) => stored.push(n));
  expect(await db.getAll(select)).toEqual(fromObjects);
  expect(stored).toEqual([2, 3]);
  expect(await db.getAll('SELECT run_id FROM ps_held_rows')).toEqual([{ run_id: 'run-2' }]);
  // the same log lines, the statement's text aside
  const shown = (l: string) => l.replace(/ in \d+ms\.$/, '').replace(/Constructed SQL query: .*/, 'SQL');
  expect(lines.map(shown)).toEqual(objectLines.map(shown));
});

// A value as the reply's text has it, and what a text and an integer column then hold: what
// SQLite's JSON functions make of the text, whatever form the statement takes.
test.each([
  ['"\\u00e9\\n\\"x\\" \\ud83d\\udc1d"', 'é\n"x" 🐝', 0],
  ['{"a":[1,{"b":"\\u00e9"}]}', '{"a":[1,{"b":"\\u00e9"}]}', 0],
  ['[]', '[]', 0],
  ['true', '1', 1],
  ['false', '0', 0],
  ['null', null, null],
  ['12345678901234567890', '1.2345678901234567e+19', 9223372036854775807n],
  ['-0.0', '0.0', 0],
  ['1.5e-7', '1.5e-07', 0],
  ['42', '42', 42],
])('a row value %s is stored as %s in a text column and %s in an integer column', async (json, text, number) => {
  const rowText = `[{"id":"a","sequence":${json},"ch":${json}}]`;
  const reply = (await readReplyBytes(new TextEncoder().encode(`{"report":{"rows":${rowText}}}`), { isRowList: (p) => p.length === 2 })) as {
    report: { rows: JsonRowList };
  };
  await bulkInsertJSON1(db, 'raw_fastq_data', ['id', 'sequence', 'ch'], reply.report.rows);
  expect(await db.getAll('SELECT sequence, ch FROM raw_fastq_data')).toEqual([{ sequence: text, ch: number }]);
});

test('a part the database refuses fails the insert with its error', async () => {
  const text = '{"report":{"rows":[{"id":"a"},{"id":"b"} , {"id":"c" "d"}]}}';
  const reply = (await readReplyBytes(new TextEncoder().encode(text), { isRowList: (p) => p.length === 2, partBytes: 1 })) as {
    report: { rows: JsonRowList };
  };
  await expect(bulkInsertJSON1(db, 'raw_fastq_data', ['id'], reply.report.rows)).rejects.toThrow(/malformed JSON/);
  expect(lines.at(-1)).toMatch(/^error bulkInsertJSON1: Failed to execute bulk insert for table 'raw_fastq_data'\. Error: Error: malformed JSON/);
});

test('the cast tables read timestamp from tstamp', () => {
  expect(bulkInsertSql('raw_ctd_rbr_data_values', ['id', 'timestamp']).sql).toBe(
    "WITH data AS (SELECT e.value ->> 'id' AS id, e.value ->> 'tstamp' AS timestamp FROM jsonb_each(?) AS e) " +
      'INSERT INTO raw_ctd_rbr_data_values (id, timestamp) SELECT id, timestamp FROM data',
  );
  expect(bulkInsertSql('raw_fastq_data', ['timestamp']).mappings).toBe("e.value ->> 'timestamp' AS timestamp");
});

test('a list that cannot be serialised fails with its error and touches nothing', async () => {
  const spy = vi.spyOn(db, 'execute');
  const circular: Record<string, unknown> = { id: 'a' };
  circular.self = circular;
  await expect(bulkInsertJSON1(db, 'raw_fastq_data', ['id'], [circular])).rejects.toThrow(TypeError);
  expect(spy).not.toHaveBeenCalled();
  expect(lines.at(-1)).toMatch(/^error bulkInsertJSON1: Failed to serialize data to JSON for table 'raw_fastq_data'\. Error: TypeError/);
});

test.each(['', 'abc', 'é', '€', '😀', 'a😀é', '\ud800x'])('utf8Length(%j) counts what TextEncoder writes', (text) => {
  expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
});
