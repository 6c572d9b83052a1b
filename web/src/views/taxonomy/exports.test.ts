import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useToastStore } from '../../ui/toastStore';
import { analysisExport, analysisFileName, downloadFastq, exportAnalysis, fastqFileName } from './exports';
import { WRITE_CHARS, fastqText } from './fastqFile';
import { PAGE_ROWS, type RawFastqRow, type TableReader } from './queries';
import { reportRow } from './reportFixture';

function rawRow(n: number, fields: Partial<RawFastqRow> = {}): RawFastqRow {
  return {
    id: `id-${String(n).padStart(6, '0')}`,
    feature_id: `read-${n}`,
    sequence: 'ACGT',
    quality: '!!##',
    run_id: 'run7',
    read: n,
    ch: 12,
    start_time: '2024-05-01T10:00:00Z',
    sample_id_fastq: 'barcode01',
    barcode: 'BC01',
    barcode_alias: 'alias01',
    parent_read_id: `read-${n}`,
    basecall_model_version_id: 'dna_r10',
    quality_median: 12,
    flow_cell_id: 'FAB123',
    protocol_group_id: 'proto',
    raw_data_id: 'raw-1',
    user_id: 'user-1',
    org_id: 'org-1',
    sample_id: 'S-1',
    ...fields,
  };
}

interface Request {
  table: string;
  columns: string;
  filters: [string, string, string][];
  order: string;
  limit: number;
}

/**
 * A table interface over `rows` that answers at most `cap` rows a request, as hosted backends do,
 * with the filters `eq` and `gt`, one order and a limit.
 */
function pagedBackend(rows: RawFastqRow[], { cap = 1000, failAt }: { cap?: number; failAt?: number } = {}) {
  const requests: Request[] = [];
  const query = (table: string, columns: string, filters: [string, string, string][]) => ({
    eq: (column: string, value: string) => query(table, columns, [...filters, ['eq', column, value]]),
    gt: (column: string, value: string) => query(table, columns, [...filters, ['gt', column, value]]),
    order: (order: string) => ({
      limit: async (limit: number) => {
        requests.push({ table, columns, filters, order, limit });
        if (failAt === requests.length) return { data: null, error: { message: 'JWT expired' } };
        const key = (r: RawFastqRow, c: string) => String(r[c as keyof RawFastqRow]);
        const matching = rows
          .filter((r) => filters.every(([op, c, v]) => (op === 'eq' ? key(r, c) === v : key(r, c) > v)))
          .sort((a, b) => (key(a, order) < key(b, order) ? -1 : 1));
        return { data: matching.slice(0, Math.min(limit, cap)), error: null };
      },
    }),
  });
  const client = { from: (table: string) => ({ select: (columns: string) => query(table, columns, []) }) };
  return { client: client as unknown as TableReader, requests };
}

/** A host whose save dialog answers `savePath` and whose files are kept in memory, as text. */
function scriptedHost(savePath: string | null, { writeFails }: { writeFails?: unknown } = {}) {
  const written: { path: string; data: string }[] = [];
  const files = new Map<string, string>();
  const open = new Map<number, string>();
  const writes: number[] = [];
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    if (command === 'plugin:dialog|save') return savePath;
    if (command === 'plugin:fs|write_text_file') {
      if (writeFails !== undefined) throw writeFails;
      written.push(args as { path: string; data: string });
      return null;
    }
    if (command === 'plugin:fs|create') {
      if (writeFails !== undefined) throw writeFails;
      const rid = open.size + 1;
      open.set(rid, args!.path as string);
      files.set(args!.path as string, '');
      return rid;
    }
    if (command === 'plugin:fs|write') {
      const path = open.get(args!.rid as number)!;
      const bytes = args!.data as Uint8Array;
      expect(bytes).toBeInstanceOf(Uint8Array);
      writes.push(bytes.length);
      files.set(path, files.get(path)! + new TextDecoder().decode(bytes));
      return bytes.length;
    }
    if (command === 'plugin:resources|close') return open.delete(args!.rid as number) ? null : Promise.reject('no such resource');
    if (command === 'plugin:fs|remove') return files.delete(args!.path as string) ? null : Promise.reject('no such file');
    throw new Error(`unexpected ${command}`);
  });
  return { invoke, written, files, open, writes };
}

const shown = () => {
  const t = useToastStore.getState().current;
  return t && { title: t.title, description: t.description, variant: t.variant };
};

beforeEach(() => {
  useToastStore.setState({ current: null });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('analysis export', () => {
  const march2 = new Date('2025-03-02T23:59:30Z');
  const rows = [reportRow({ tax_name: 'Root', rank: 'no rank', reads: 800, percentage: 80 }), reportRow({ tax_name: 'Bacteria', rank: 'domain', reads: 600 })];

  test('the object holds the summary, the rank groups, the rows as received and the metadata', () => {
    const data = analysisExport(rows, march2);
    expect(Object.keys(data)).toEqual(['summary', 'taxonomy', 'rawData', 'metadata']);
    expect(data.summary).toEqual({ totalReads: 1000, classifiedReads: 800, unclassifiedReads: 200, classificationRate: 80, uniqueTaxa: 1 });
    expect(data.taxonomy.map((g) => Object.keys(g))).toEqual([
      ['rankBase', 'rankName', 'plotData'],
      ['rankBase', 'rankName', 'plotData'],
    ]);
    expect(data.rawData).toBe(rows);
    expect(data.metadata).toEqual({ exportDate: '2025-03-02T23:59:30.000Z', totalReads: 1000, classificationRate: 80 });
  });

  test.each([
    [new Date('2025-03-02T00:00:00Z'), 'kraken-analysis-2025-03-02.json'],
    [new Date('2025-03-02T23:59:59Z'), 'kraken-analysis-2025-03-02.json'],
    [new Date('2025-03-01T23:59:59-05:00'), 'kraken-analysis-2025-03-02.json'],
  ])('on %s the file is named %s', (now, name) => {
    expect(analysisFileName(now)).toBe(name);
  });

  test('a chosen path gets the JSON indented by two spaces and a success toast', async () => {
    const host = scriptedHost('/home/r/out.json');
    await exportAnalysis(rows, host.invoke, march2);
    expect(host.invoke).toHaveBeenNthCalledWith(1, 'plugin:dialog|save', {
      options: { filters: [{ name: 'JSON', extensions: ['json'] }], defaultPath: 'kraken-analysis-2025-03-02.json' },
    });
    expect(host.written).toHaveLength(1);
    expect(host.written[0]!.path).toBe('/home/r/out.json');
    expect(host.written[0]!.data).toBe(JSON.stringify(analysisExport(rows, march2), null, 2));
    expect(shown()).toEqual({ title: 'Analysis data exported successfully', description: undefined, variant: 'default' });
  });

  test.each([
    ['a cancelled dialog', null, undefined, null],
    ['a failed write', '/x.json', 'forbidden path: /x.json', { title: 'Export failed', description: 'forbidden path: /x.json', variant: 'destructive' }],
    ['a failure without a message', '/x.json', {}, { title: 'Export failed', description: 'Unknown export error', variant: 'destructive' }],
  ])('%s', async (_case, path, writeFails, toast) => {
    const host = scriptedHost(path, { writeFails });
    await exportAnalysis(rows, host.invoke, march2);
    expect(shown()).toEqual(toast);
  });
});

describe('FASTQ export', () => {
  test('two rows make two records, with no line feed after the last', () => {
    expect(fastqText([rawRow(1), rawRow(2, { sequence: 'GG', quality: '##', ch: 3 })])).toBe(
      '@read-1 runid=run7 ch=12 start_time=2024-05-01T10:00:00Z flow_cell_id=FAB123 protocol_group_id=proto sample_id=barcode01 barcode=BC01 barcode_alias=alias01 parent_read_id=read-1 basecall_model_version_id=dna_r10\nACGT\n+\n!!##\n' +
        '@read-2 runid=run7 ch=3 start_time=2024-05-01T10:00:00Z flow_cell_id=FAB123 protocol_group_id=proto sample_id=barcode01 barcode=BC01 barcode_alias=alias01 parent_read_id=read-2 basecall_model_version_id=dna_r10\nGG\n+\n##',
    );
    expect(fastqFileName('2025-03-02-CRO-00-DEMO')).toBe('sample-2025-03-02-CRO-00-DEMO.fastq');
  });

  test.each([
    ['pages of 1,000', 2500, 1000],
    ['a backend limit below the page size', 1300, 300],
    ['exactly one full page', 1000, 1000],
  ])('every read of the sample is written, in order, across %s', async (_case, count, cap) => {
    const mine = Array.from({ length: count }, (_, i) => rawRow(i));
    const others = Array.from({ length: 40 }, (_, i) => rawRow(100_000 + i, { sample_id: 'S-2' }));
    const backend = pagedBackend([...others, ...mine.slice().reverse()], { cap });
    const host = scriptedHost('/home/r/reads.fastq');
    await downloadFastq(backend.client, 'S-1', host.invoke);

    expect(shown()).toEqual({ title: 'FASTQ downloaded successfully', description: undefined, variant: 'default' });
    expect(host.files.get('/home/r/reads.fastq')).toBe(fastqText(mine));
    expect(host.open.size).toBe(0);
    expect(backend.requests[0]).toEqual({ table: 'raw_fastq_data', columns: '*', filters: [['eq', 'sample_id', 'S-1']], order: 'id', limit: PAGE_ROWS });
    // each page goes on after the last id of the answer before, however short it was
    const lastIds = Array.from({ length: Math.ceil(count / cap) }, (_, i) => mine[Math.min((i + 1) * cap, count) - 1]!.id);
    expect(backend.requests.slice(1).map((r) => r.filters)).toEqual(
      lastIds.map((id) => [
        ['eq', 'sample_id', 'S-1'],
        ['gt', 'id', id],
      ]),
    );
    expect(host.invoke).toHaveBeenCalledWith('plugin:dialog|save', {
      options: { filters: [{ name: 'FASTQ', extensions: ['fastq'] }], defaultPath: 'sample-S-1.fastq' },
    });
  });

  test('a large run goes to the host in a few large writes, byte for byte the text of every record', async () => {
    // long reads with text beyond ASCII in a field: the bytes are the text's UTF-8
    const long = 'ACGT'.repeat(2500);
    const mine = Array.from({ length: 1500 }, (_, i) => rawRow(i, { sequence: long, quality: long, barcode_alias: 'Ærø-µ' }));
    const host = scriptedHost('/home/r/reads.fastq');
    await downloadFastq(pagedBackend(mine).client, 'S-1', host.invoke);
    const expected = fastqText(mine);
    expect(host.files.get('/home/r/reads.fastq')).toBe(expected);
    expect(host.writes.reduce((a, b) => a + b, 0)).toBe(new TextEncoder().encode(expected).length);
    expect(host.writes.length).toBeLessThanOrEqual(Math.ceil(expected.length / WRITE_CHARS) + 1);
  });

  test.each([
    ['no raw reads', 0, undefined, 'No FASTQ rows found for sample_id_fastq = S-1'],
    ['a failed first page', 10, 1, 'JWT expired'],
    ['a failed later page', 2500, 2, 'JWT expired'],
  ])('%s: a destructive toast and no file', async (_case, count, failAt, description) => {
    const backend = pagedBackend(
      Array.from({ length: count }, (_, i) => rawRow(i)),
      { failAt },
    );
    const host = scriptedHost('/home/r/reads.fastq');
    await downloadFastq(backend.client, 'S-1', host.invoke);
    expect(shown()).toEqual({ title: 'FASTQ download failed', description, variant: 'destructive' });
    expect(host.files.size).toBe(0);
    expect(host.open.size).toBe(0);
    expect(console.error).toHaveBeenCalledWith('Download FASTQ failed:', expect.any(Error));
  });

  test('a cancelled dialog writes nothing and shows nothing', async () => {
    const host = scriptedHost(null);
    await downloadFastq(pagedBackend([rawRow(1)]).client, 'S-1', host.invoke);
    expect(host.files.size).toBe(0);
    expect(shown()).toBeNull();
  });

  test('a failed write shows its message', async () => {
    const host = scriptedHost('/x.fastq', { writeFails: 'forbidden path: /x.fastq' });
    await downloadFastq(pagedBackend([rawRow(1)]).client, 'S-1', host.invoke);
    expect(shown()).toEqual({ title: 'FASTQ download failed', description: 'forbidden path: /x.fastq', variant: 'destructive' });
  });
});
