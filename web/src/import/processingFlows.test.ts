import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createQueryLayer } from '../db/query';
import type { LocalDatabase } from '../db/localDatabase';
import { CAST_UNITS, READ_DETAILS_UNSET } from '../test/commandRows';
import { memoryDatabase } from '../test/memoryDatabase';
import { createProcessingFlows, WAITING_MESSAGE } from './processingFlows';
import type { ProcessingHost, ProgressPayload, ReplyPartStream } from './processingHost';
import { MAX_SAVE_CACHE_KIB, withBulkSaveSettings } from './queries';
import { bulkInsertJSON1 } from '../db/bulkInsertJSON1';
import { KRAKEN_REPORT, KRAKEN_STDOUT, RAW_FASTQ } from './replyTables';
import { savedText, type SaveProgress } from './saveProgressStore';

const USER = 'user-1';
const ORG = 'org-1';
const SAMPLE = 'sample-1';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let db: LocalDatabase;
let lines: { level: string; text: string }[];

beforeEach(async () => {
  db = await memoryDatabase();
  // Every state the run's row passes through, in order.
  await db.execute('CREATE TABLE run_log (state TEXT, message TEXT, percentage REAL)');
  for (const event of ['INSERT', 'UPDATE']) {
    await db.execute(
      `CREATE TRIGGER run_log_${event} AFTER ${event} ON processed_data_improved BEGIN
         INSERT INTO run_log VALUES (NEW.processing_state, NEW.status_message, NEW.progress_percentage);
       END`,
    );
  }
  lines = [];
  for (const level of ['debug', 'info', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      lines.push({ level, text: args.map(String).join(' ') });
    });
  }
});
afterEach(async () => {
  vi.restoreAllMocks();
  await db.close();
});

const PROGRESS = [10, 20, 30, 40, 50].map((p): ProgressPayload => ({ processing_state: 'processing', progress_percentage: p, status_message: `step ${p}` }));

/** The size of the parts the fake hosts hand a reply over in (0: all in one part). */
let replyPartSize = 0;

/** The reply's bytes in parts of `size` (0: one part); `taken` hears what the host was asked. */
function partStream(bytes: Uint8Array, size: number, taken: string[] = []): ReplyPartStream {
  let at = 0;
  const step = size > 0 ? size : Math.max(1, bytes.length);
  return {
    next: async () => {
      taken.push('next');
      lines.push({ level: 'host', text: 'next part' });
      if (at >= bytes.length) return null;
      at += step;
      return bytes.slice(at - step, at);
    },
    cancel: async () => {
      taken.push('cancel');
    },
  };
}

/**
 * A host whose command sends the given events, then answers with `reply` (or the text
 * `replyText`) in parts of `replyPartSize`, or rejects with `rejection`.
 */
function fakeHost(answer: { reply?: unknown; replyText?: string; rejection?: unknown; events?: ProgressPayload[] }) {
  const handlers = new Set<(p: ProgressPayload) => void>();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  // what the host was asked for after the call: 'next' per part, 'cancel'
  const taken: string[] = [];
  const size = replyPartSize;
  const host: ProcessingHost = {
    async invokeReplyParts(command, args) {
      calls.push({ command, args });
      for (const event of answer.events ?? PROGRESS) for (const h of [...handlers]) h(event);
      if ('rejection' in answer) throw answer.rejection;
      const reply = typeof answer.reply === 'function' ? answer.reply(args) : answer.reply;
      return partStream(new TextEncoder().encode(answer.replyText ?? JSON.stringify(reply)), size, taken);
    },
    async listenProgress(handler) {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
  };
  return { host, calls, taken, listening: () => handlers.size };
}

// Parts of one row each: every row list of more than one row is stored by several statements.
function flows(host: ProcessingHost, credentials = { userId: USER as string | null, orgId: ORG as string | null }) {
  return createProcessingFlows({ db, q: createQueryLayer(db), host, credentials: () => credentials, replyPartBytes: 1 });
}

const runLog = () => db.getAll<{ state: string; message: string; percentage: number }>('SELECT * FROM run_log ORDER BY rowid');
const count = async (table: string) => (await db.getAll<{ n: number }>(`SELECT count(*) AS n FROM ${table}`))[0].n;
const runRow = async () => (await db.getAll<Record<string, unknown>>('SELECT * FROM processed_data_improved'))[0];

const castRow = (fields: Record<string, unknown> = {}) => ({
  tstamp: 1639562603000,
  depth: 1.25,
  pressure: 11.5,
  sea_pressure: 1.2,
  temperature: -1.8,
  chlorophyll_a: null,
  salinity: 34.2,
  speed_of_sound: 1440.5,
  specific_conductivity: 28000,
  ...CAST_UNITS,
  id: crypto.randomUUID(),
  sample_id: SAMPLE,
  org_id: ORG,
  user_id: USER,
  ...fields,
});

const reportRow = (fields: Record<string, unknown> = {}) => ({
  id: crypto.randomUUID(),
  percentage: '100.00',
  reads: '3',
  tax_reads: '1',
  kmers: '120',
  duplication: '1.05',
  tax_name: 'root',
  parent_id: null,
  children_ids: '{}',
  processed_data_id: 'x',
  user_id: USER,
  org_id: ORG,
  sample_id: SAMPLE,
  tax_id: 1,
  rank: 'root',
  coverage: '0.5',
  e_score: 0,
  ...fields,
});

const stdoutRow = (fields: Record<string, unknown> = {}) => ({
  id: crypto.randomUUID(),
  classified: true,
  feature_id: 'read-1',
  tax_id: 10,
  read_length: 150,
  hit_data: '10:5 0:3',
  user_id: USER,
  org_id: ORG,
  sample_id: SAMPLE,
  processed_data_id: 'x',
  ...fields,
});

const rawReadRow = (fields: Record<string, unknown> = {}) => ({
  id: crypto.randomUUID(),
  feature_id: 'read-1',
  sequence: 'ACGT',
  quality: 'IIII',
  quality_median: 40,
  run_id: 'run',
  read: 7,
  ch: 3,
  start_time: '2021-01-01T00:00:00Z',
  ...READ_DETAILS_UNSET,
  user_id: USER,
  org_id: ORG,
  sample_id: SAMPLE,
  raw_data_id: 'x',
  ...fields,
});

const success = (report: unknown) => ({ status: 'Success', report });
const ctdReply = (raw: unknown[] = [castRow()], processed: unknown[] = [castRow()]) => success({ raw_data: raw, processed_data: processed });
const sequenceReply = (raw: unknown[] = [rawReadRow()], report: unknown[] = [reportRow()], stdout: unknown[] = [stdoutRow()]) =>
  success({ processed_kraken_uniq_report: report, processed_kraken_uniq_stdout: stdout, raw_sequences: raw });

const PROGRESS_LOG = PROGRESS.map((p) => ({ state: 'processing', message: p.status_message, percentage: p.progress_percentage }));

describe.each([
  ['replies handed over whole, as one part', 0],
  ['replies handed over in parts of 7 bytes', 7],
])('%s', (_mode, partSize) => {
  beforeEach(() => {
    replyPartSize = partSize;
  });

  describe('the states a run goes through', () => {
    test.each([
      ['ctd', ctdReply(), 'Saving CTD data to the database...', 'CTD data successfully saved.'],
      ['sequence', sequenceReply(), 'Saving sequence data to the database...', 'Sequence data successfully saved.'],
    ] as const)('a %s run', async (kind, reply, saving, saved) => {
      const fake = fakeHost({ reply });
      const f = flows(fake.host);
      await (kind === 'ctd' ? f.processCtdData(SAMPLE, ['/casts/a.rsk']) : f.processSequenceData(SAMPLE, ['/reads/a.fastq']));
      expect(await runLog()).toEqual([
        { state: 'initiated', message: WAITING_MESSAGE, percentage: 0 },
        ...PROGRESS_LOG,
        { state: 'saving', message: saving, percentage: 0 },
        { state: 'complete', message: saved, percentage: 100 },
      ]);
      expect(fake.listening()).toBe(0);
      const run = await runRow();
      expect(run).toMatchObject({ data_type: kind, user_id: USER, org_id: ORG, sample_id: SAMPLE });
      expect(run.id).toMatch(UUID_V4);
      expect(String(run.created_at)).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$/);
    });

    test('the save reports the rows stored so far, part by part, up to every row of the run', async () => {
      const reads = Array.from({ length: 4 }, () => rawReadRow());
      const reply = sequenceReply(reads, [reportRow(), reportRow()], [stdoutRow()]);
      const heard: [string, number, number][] = [];
      const f = createProcessingFlows({
        db,
        q: createQueryLayer(db),
        host: fakeHost({ reply }).host,
        credentials: () => ({ userId: USER, orgId: ORG }),
        replyPartBytes: 1,
        onSaveProgress: (runId, { stored, total }) => heard.push([runId, stored, total]),
      });
      await f.processSequenceData(SAMPLE, ['/reads/a.fastq']);
      const runId = String((await runRow()).id);
      // read in parts, the total is known only at the reply's end: before it, an estimate that
      // never falls below the rows stored
      expect(heard.every(([id, n, total]) => id === runId && n <= total)).toBe(true);
      expect(heard.at(-1)?.[2]).toBe(7);
      const stored = heard.map(([, n]) => n);
      expect(stored.at(-1)).toBe(7);
      expect(stored).toEqual([...stored].sort((a, b) => a - b));
      // the reads' list is stored part by part
      expect(stored.filter((n) => n > 0 && n < 4).length > 0).toBe(true);
    });

    test('a part is stored in statements of the size asked for: each read once, the progress moving within the part', async () => {
      const reads = Array.from({ length: 40 }, (_, i) => rawReadRow({ feature_id: `read-${i}`, sequence: 'ACGT'.repeat(50) }));
      // the lists held until the reads are stored are joined from parts of several statements
      const perRead = reads.map(() => stdoutRow());
      const report = Array.from({ length: 30 }, () => reportRow());
      const heard: number[] = [];
      const f = createProcessingFlows({
        db,
        q: createQueryLayer(db),
        host: fakeHost({ reply: sequenceReply(reads, report, perRead) }).host,
        credentials: () => ({ userId: USER, orgId: ORG }),
        // one part for all the reads, stored some 2,000 bytes (a few reads) at a time
        saveStatementBytes: 2000,
        onSaveProgress: (_runId, { stored }) => heard.push(stored),
      });
      await f.processSequenceData(SAMPLE, ['/reads/a.fastq']);
      const stored = await db.getAll<{ feature_id: string }>('SELECT feature_id FROM raw_fastq_data ORDER BY rowid');
      expect(stored.map((r) => r.feature_id)).toEqual(reads.map((r) => r.feature_id));
      expect([await count('processed_kraken_uniq_stdout'), await count('processed_kraken_uniq_report')]).toEqual([40, 30]);
      // the reads go in several statements, each telling the rows stored
      expect(heard.filter((n) => n > 0 && n < reads.length).length > 0).toBe(true);
    });

    test('an ammonia run', async () => {
      await flows(fakeHost({}).host).processNutrientAmmoniaData(SAMPLE, 2.0);
      expect(await runLog()).toEqual([
        { state: 'initiated', message: 'Initiating...', percentage: 0 },
        { state: 'saving', message: 'Saving ammonia data to the database...', percentage: 0 },
        { state: 'complete', message: 'Nutrient (ammonia) data successfully saved.', percentage: 100 },
      ]);
    });
  });

  describe('the command call', () => {
    test.each([
      ['ctd', 'handle_ctd_data', ['sample_id', 'org_id', 'user_id', 'raw_data_id', 'processed_data_id', 'file_paths']],
      ['sequence', 'handle_sequence_data', ['file_paths', 'processed_data_id', 'raw_data_id', 'user_id', 'org_id', 'sample_id']],
    ] as const)('a %s run invokes %s with its keys in order and its ids on the stored rows', async (kind, command, keys) => {
      const fake = fakeHost({ reply: kind === 'ctd' ? ctdReply() : sequenceReply() });
      const f = flows(fake.host);
      const paths = ['/data/one', '/data/two'];
      await (kind === 'ctd' ? f.processCtdData(SAMPLE, paths) : f.processSequenceData(SAMPLE, paths));
      const [{ command: called, args }] = fake.calls;
      expect(called).toBe(command);
      expect(Object.keys(args)).toEqual(keys);
      expect(args).toMatchObject({ sample_id: SAMPLE, org_id: ORG, user_id: USER, file_paths: paths });
      const run = await runRow();
      expect(args.processed_data_id).toBe(run.id);
      const [record] = await db.getAll<Record<string, unknown>>('SELECT * FROM raw_data_improved');
      expect(record).toMatchObject({ id: args.raw_data_id, data_type: kind, user_id: USER, org_id: ORG, sample_id: SAMPLE });
      expect(record.id).toMatch(UUID_V4);
      expect(record.id).not.toBe(run.id);
    });
  });

  describe('failures', () => {
    const ioError = { IoError: 'Failed to open cast file: no such file' };
    type Case = [string, 'ctd' | 'sequence', { reply?: unknown; rejection?: unknown; events?: ProgressPayload[] }, string, { state: string; percentage: number }];
    test.each<Case>([
      ['a status other than Success', 'ctd', { reply: { status: 'Partial', report: {} } }, 'CTD processing failed: Partial', { state: 'error', percentage: 50 }],
      [
        'a status other than Success',
        'sequence',
        { reply: { status: 'Failure', report: {} } },
        'Sequence processing failed: Failure',
        { state: 'error', percentage: 50 },
      ],
      ['no status at all', 'sequence', { reply: null }, 'Sequence processing failed: undefined', { state: 'error', percentage: 50 }],
      ['an empty raw_data list', 'ctd', { reply: ctdReply([], []) }, 'CTD file is empty or invalid.', { state: 'error', percentage: 50 }],
      ['a missing raw_data list', 'ctd', { reply: success({ processed_data: [] }) }, 'CTD file is empty or invalid.', { state: 'error', percentage: 50 }],
      ['a rejected command with a bare variant', 'ctd', { rejection: 'NoFiles', events: [] }, 'No files were given.', { state: 'error', percentage: 0 }],
      [
        'a rejected command with a message',
        'ctd',
        { rejection: ioError, events: PROGRESS.slice(0, 2) },
        'Failed to open cast file: no such file (station-7.rsk)',
        { state: 'error', percentage: 20 },
      ],
      [
        'a rejected command with a message',
        'sequence',
        { rejection: { Other: 'FASTQ error: Missing FASTQ header' } },
        'FASTQ error: Missing FASTQ header (station-7.rsk)',
        { state: 'error', percentage: 50 },
      ],
      [
        'a rejection as JSON text',
        'ctd',
        { rejection: '{"DataError":"file is not a database"}' },
        'file is not a database (station-7.rsk)',
        { state: 'error', percentage: 50 },
      ],
      [
        'a message that names its file',
        'ctd',
        { rejection: { IoError: 'Cannot open /data/station-7.rsk: gone' } },
        'Cannot open /data/station-7.rsk: gone',
        { state: 'error', percentage: 50 },
      ],
      [
        'a message not about the files',
        'sequence',
        { rejection: { PathResolution: 'Failed to get resource dir: gone' } },
        'Failed to get resource dir: gone',
        { state: 'error', percentage: 50 },
      ],
      [
        'a run that stores no reads',
        'sequence',
        { reply: sequenceReply([], [], []) },
        'The file holds no reads (station-7.rsk)',
        { state: 'error', percentage: 50 },
      ],
    ])('%s (%s) fails with its text and leaves the row at "error"', async (_, kind, answer, text, row) => {
      const fake = fakeHost(answer);
      const f = flows(fake.host);
      const run = kind === 'ctd' ? f.processCtdData(SAMPLE, ['/data/station-7.rsk']) : f.processSequenceData(SAMPLE, ['/data/station-7.rsk']);
      await expect(run).rejects.toThrow(text);
      await expect(run.catch((e: Error) => e.message)).resolves.toBe(text);
      expect(await runRow()).toMatchObject({ processing_state: row.state, status_message: text, progress_percentage: row.percentage });
      expect(fake.listening()).toBe(0);
      for (const table of ['raw_data_improved', 'raw_ctd_rbr_data_values', 'raw_fastq_data']) expect(await count(table)).toBe(0);
    });

    test("a rejected command is passed on with the host's rejection as its cause", async () => {
      const rejection = { Other: 'FASTQ error: Missing FASTQ header' };
      const paths = ['/reads/one.fastq', 'C:\\reads\\two.fq.gz'];
      const error = (await flows(fakeHost({ rejection }).host)
        .processSequenceData(SAMPLE, paths)
        .catch((e: unknown) => e)) as Error;
      expect(error.message).toBe('FASTQ error: Missing FASTQ header (in one of one.fastq, two.fq.gz)');
      expect(error.cause).toBe(rejection);
    });

    test.each([
      ['ctd', { userId: null, orgId: ORG }, ['/a'], 'User credentials could not be found.'],
      ['ctd', { userId: USER, orgId: null }, ['/a'], 'User credentials could not be found.'],
      ['ctd', { userId: USER, orgId: ORG }, [], 'No CTD file paths provided.'],
      ['sequence', { userId: USER, orgId: ORG }, [], 'No sequence file paths provided.'],
      ['ammonia', { userId: null, orgId: null }, [], 'User credentials could not be found.'],
    ] as const)('%s with %j and paths %j fails with "%s" before writing anything', async (kind, credentials, paths, text) => {
      const fake = fakeHost({ reply: ctdReply() });
      const f = flows(fake.host, credentials);
      const run =
        kind === 'ctd' ? f.processCtdData(SAMPLE, paths) : kind === 'sequence' ? f.processSequenceData(SAMPLE, paths) : f.processNutrientAmmoniaData(SAMPLE, 1);
      await expect(run).rejects.toThrow(text);
      expect(fake.calls).toEqual([]);
      expect(await count('processed_data_improved')).toBe(0);
    });

    test.each([
      ['the second bulk insert', () => sequenceReply([rawReadRow(), rawReadRow()], [reportRow({ id: null })]), 'processed_kraken_uniq_report'],
      ['the second row of the first list', () => sequenceReply([rawReadRow(), rawReadRow({ id: null })]), 'raw_fastq_data'],
    ])('a failure during %s leaves no raw data record and no row of the run', async (_, reply, table) => {
      // a row without an id breaks its statement
      const fake = fakeHost({ reply: reply() });
      const run = flows(fake.host).processSequenceData(SAMPLE, ['/reads.fastq']);
      await expect(run).rejects.toThrow(`NOT NULL constraint failed: ${table}.id`);
      for (const t of ['raw_data_improved', 'raw_fastq_data', 'processed_kraken_uniq_report', 'processed_kraken_uniq_stdout']) {
        expect(await count(t), t).toBe(0);
      }
      const row = await runRow();
      expect(row.processing_state).toBe('error');
      expect(row.status_message).toMatch(/NOT NULL constraint failed/);
      // nothing of the failed save waits for upload but the run's own row
      const queued = await db.getAll<{ tbl: string }>('SELECT DISTINCT tbl FROM ps_crud');
      expect(queued.map((r) => r.tbl)).toEqual(['processed_data_improved']);
      expect(lines.filter((l) => l.level === 'error').map((l) => l.text)).toContainEqual(
        expect.stringContaining(`bulkInsertJSON1: Failed to execute bulk insert for table '${table}'. Error:`),
      );
    });

    test.each([
      ['completes', () => sequenceReply([rawReadRow()]), 'complete'],
      ['fails', () => sequenceReply([rawReadRow(), rawReadRow({ id: null })]), 'error'],
    ])('a save that %s commits relaxed and gives the connection its own settings back', async (_, reply, state) => {
      await db.execute('PRAGMA synchronous = EXTRA');
      await db.execute('PRAGMA cache_size = -3000');
      const during: unknown[] = [];
      const transaction = db.saveTransaction.bind(db);
      vi.spyOn(db, 'saveTransaction').mockImplementation((work) =>
        transaction(async (tx) => {
          during.push((await tx.execute<{ synchronous: number }>('PRAGMA synchronous')).rows[0]?.synchronous);
          return work(tx);
        }),
      );
      await flows(fakeHost({ reply: reply() }).host)
        .processSequenceData(SAMPLE, ['/reads.fastq'])
        .catch(() => undefined);
      expect((await runRow()).processing_state).toBe(state);
      expect(during).toEqual([1]);
      expect(await db.getAll('PRAGMA synchronous')).toEqual([{ synchronous: 3 }]);
      expect(await db.getAll('PRAGMA cache_size')).toEqual([{ cache_size: -3000 }]);
    });

    test.each([
      [10, -3000],
      [1_000_000, -250_000],
      [10_000_000, -MAX_SAVE_CACHE_KIB],
    ])('a save of %i rows runs in a page cache of %i, and the connection gets its own back, also after a failure', async (rows, cache) => {
      await db.execute('PRAGMA cache_size = -3000');
      const cacheNow = async () => (await db.getAll<{ cache_size: number }>('PRAGMA cache_size'))[0]?.cache_size;
      for (const outcome of ['resolves', 'rejects'] as const) {
        const during: unknown[] = [];
        const save = withBulkSaveSettings(db, rows, async () => {
          during.push(await cacheNow());
          if (outcome === 'rejects') throw new Error('disk full');
        });
        await (outcome === 'resolves' ? expect(save).resolves.toBeUndefined() : expect(save).rejects.toThrow('disk full'));
        expect(during).toEqual([cache]);
        expect(await cacheNow()).toBe(-3000);
      }
    });

    test.each([
      ['the first ends first', [0, 1]],
      ['the second ends first', [1, 0]],
    ])('two overlapping saves (%s) keep the relaxed settings until the last ends, then give the own ones back', async (_, endOrder) => {
      await db.execute('PRAGMA synchronous = EXTRA');
      await db.execute('PRAGMA cache_size = -3000');
      const settings = async () => [
        (await db.getAll<{ synchronous: number }>('PRAGMA synchronous'))[0]?.synchronous,
        (await db.getAll<{ cache_size: number }>('PRAGMA cache_size'))[0]?.cache_size,
      ];
      const held = () => {
        let resolve!: () => void;
        return { promise: new Promise<void>((r) => (resolve = r)), resolve: () => resolve() };
      };
      const ends = [held(), held()];
      const started: Promise<void>[] = [];
      const saves = [1_000_000, 10].map((rows, i) => {
        const running = held();
        started.push(running.promise);
        return withBulkSaveSettings(db, rows, async () => {
          running.resolve();
          await ends[i]!.promise;
        });
      });
      await Promise.all(started);
      expect(await settings()).toEqual([1, -250_000]);
      ends[endOrder[0]!]!.resolve();
      await saves[endOrder[0]!];
      expect(await settings()).toEqual([1, -250_000]); // the other save still runs
      ends[endOrder[1]!]!.resolve();
      await Promise.all(saves);
      expect(await settings()).toEqual([3, -3000]);
    });

    test('a reply whose bytes are no JSON fails the run with the place it breaks, and stores nothing', async () => {
      const replyText = `{"status":"Success","report":{"raw_sequences":[${JSON.stringify(rawReadRow())},{"id":"cut`;
      const run = flows(fakeHost({ replyText }).host).processSequenceData(SAMPLE, ['/reads.fastq']);
      const text = `The reply is not valid JSON: unterminated string at byte ${replyText.lastIndexOf('"cut')}.`;
      await expect(run).rejects.toThrow(text);
      // the save began with the first row read: it ends with nothing stored
      expect(await runRow()).toMatchObject({ processing_state: 'error', status_message: text, progress_percentage: 0 });
      for (const t of ['raw_data_improved', 'raw_fastq_data']) expect(await count(t), t).toBe(0);
    });

    test('overlapping runs each copy every event into their own row', async () => {
      const handlers = new Set<(p: ProgressPayload) => void>();
      const answers: ((reply: unknown) => void)[] = [];
      const host: ProcessingHost = {
        invokeReplyParts: () => new Promise((resolve) => answers.push((reply) => resolve(partStream(new TextEncoder().encode(JSON.stringify(reply)), partSize)))),
        listenProgress: async (h) => (handlers.add(h), () => handlers.delete(h)),
      };
      const f = flows(host);
      const first = f.processCtdData(SAMPLE, ['/a']);
      const second = f.processCtdData(SAMPLE, ['/b']);
      await vi.waitFor(() => expect(answers).toHaveLength(2));
      for (const h of [...handlers]) h({ processing_state: 'processing', progress_percentage: 30, status_message: 'shared' });
      await vi.waitFor(async () =>
        expect(await db.getAll('SELECT processing_state, progress_percentage FROM processed_data_improved')).toEqual([
          { processing_state: 'processing', progress_percentage: 30 },
          { processing_state: 'processing', progress_percentage: 30 },
        ]),
      );
      answers.forEach((answer) => answer(ctdReply()));
      await Promise.all([first, second]);
      expect(handlers.size).toBe(0);
    });
  });

  describe('rows that come before their turn', () => {
    const heldEntries = () => count('ps_held_rows');
    /** Each statement the save ran, by what it wrote: a held entry, a row list's insert (by table), or a held list's insert. */
    const statementsOf = (spy: { mock: { calls: unknown[][] } }) =>
      spy.mock.calls
        .map(([sql]) => String(sql))
        .map((sql) =>
          sql.startsWith('INSERT INTO ps_held_rows')
            ? 'hold'
            : /FROM ps_held_rows AS h/.test(sql)
              ? `from held: ${/INSERT INTO (\w+)/.exec(sql)![1]}`
              : /jsonb_each\(\?\)/.test(sql)
                ? `insert: ${/INSERT INTO (\w+)/.exec(sql)![1]}`
                : null,
        )
        .filter((kind) => kind !== null)
        .filter((kind, i, all) => kind !== all[i - 1]);

    test('the per-read and report rows of a run wait in the database, not the page, and are stored after the reads as the objects would be', async () => {
      const reads = Array.from({ length: 5 }, (_, i) => rawReadRow({ feature_id: `read-${i}`, quality: i === 2 ? '},{"[\\' : 'IIII' }));
      const perRead = reads.map((r, i) => stdoutRow({ feature_id: r.feature_id, classified: i % 2 === 0, hit_data: `${i}:3 A:2` }));
      const report = [reportRow(), reportRow({ tax_name: 'Näsby ✓ 🐝', parent_id: 'p' })];
      const statements = vi.fn();
      const transaction = db.saveTransaction.bind(db);
      vi.spyOn(db, 'saveTransaction').mockImplementation((work) =>
        transaction((tx) =>
          work({
            execute: (sql, params, options) => {
              statements(sql);
              return tx.execute(sql, params, options);
            },
          }),
        ),
      );
      await flows(fakeHost({ reply: sequenceReply(reads, report, perRead) }).host).processSequenceData(SAMPLE, ['/a.fastq']);
      // held as they came (the report, then the per-read rows), stored after the reads in the lists' order
      expect(statementsOf(statements)).toEqual([
        'hold',
        'insert: raw_fastq_data',
        'from held: processed_kraken_uniq_report',
        'from held: processed_kraken_uniq_stdout',
      ]);
      expect(await heldEntries()).toBe(0);

      // what the rows hold is what the same objects give when stored directly, in the same order
      const tables = [RAW_FASTQ, KRAKEN_REPORT, KRAKEN_STDOUT];
      const stored = await Promise.all(tables.map(({ table }) => db.getAll(`SELECT * FROM ${table} ORDER BY rowid`)));
      const other = await memoryDatabase();
      try {
        for (const [target, rows] of [
          [RAW_FASTQ, reads],
          [KRAKEN_REPORT, report],
          [KRAKEN_STDOUT, perRead],
        ] as const)
          await bulkInsertJSON1(other, target.table, target.columns, rows);
        expect(stored).toEqual(await Promise.all(tables.map(({ table }) => other.getAll(`SELECT * FROM ${table} ORDER BY rowid`))));
      } finally {
        await other.close();
      }
    });

    test("a cast's processed rows follow its raw rows in the reply: each list goes in at once, nothing is held", async () => {
      const statements = vi.fn();
      const transaction = db.saveTransaction.bind(db);
      vi.spyOn(db, 'saveTransaction').mockImplementation((work) =>
        transaction((tx) => work({ execute: (sql, params, options) => (statements(sql), tx.execute(sql, params, options)) })),
      );
      await flows(fakeHost({ reply: ctdReply([castRow(), castRow()], [castRow(), castRow(), castRow()]) }).host).processCtdData(SAMPLE, ['/a.rsk']);
      expect(statementsOf(statements)).toEqual(['insert: raw_ctd_rbr_data_values', 'insert: processed_ctd_rbr_data_values']);
      expect([await count('raw_ctd_rbr_data_values'), await count('processed_ctd_rbr_data_values')]).toEqual([2, 3]);
    });

    test.each([
      ['a held row the database refuses', () => sequenceReply([rawReadRow()], [reportRow({ id: null })]), 'NOT NULL constraint failed'],
      ['a reply cut after the held rows', () => null, 'not valid JSON'],
    ])('%s: the run fails and nothing it held stays behind', async (_, reply, text) => {
      const whole = JSON.stringify(sequenceReply([rawReadRow(), rawReadRow()]));
      const answer = reply() ?? { replyText: whole.slice(0, whole.indexOf('"raw_sequences"') + 40) };
      const run = flows(fakeHost('replyText' in answer ? answer : { reply: answer }).host).processSequenceData(SAMPLE, ['/a.fastq']);
      await expect(run).rejects.toThrow(text);
      expect(await heldEntries()).toBe(0);
      for (const t of ['raw_data_improved', 'raw_fastq_data', 'processed_kraken_uniq_report', 'processed_kraken_uniq_stdout']) expect(await count(t), t).toBe(0);
    });

    test('a run of reads tells its exact read count from its first stored read on, then the reads saved and their classifications', async () => {
      const reads = Array.from({ length: 6 }, (_, i) => rawReadRow({ feature_id: `read-${i}` }));
      const heard: SaveProgress[] = [];
      const f = createProcessingFlows({
        db,
        q: createQueryLayer(db),
        host: fakeHost({
          reply: sequenceReply(
            reads,
            [reportRow()],
            reads.map(() => stdoutRow()),
          ),
        }).host,
        credentials: () => ({ userId: USER, orgId: ORG }),
        replyPartBytes: 1,
        onSaveProgress: (_runId, progress) => heard.push(structuredClone(progress)),
      });
      await f.processSequenceData(SAMPLE, ['/a.fastq']);
      expect(heard.map((p) => p.reads?.count)).toEqual(heard.map(() => 6));
      expect(heard.map((p) => p.total)).toEqual(heard.map(() => 13));
      expect(heard.map((p) => [p.reads!.saved, p.reads!.classified])).toEqual([
        ...[1, 2, 3, 4, 5, 6].map((n) => [n, 0]),
        [6, 0], // the report row
        ...[1, 2, 3, 4, 5, 6].map((n) => [6, n]),
      ]);
      expect(heard.map((p) => savedText(p, 'sequence'))).toContain('3 of 6 reads saved');
      expect(savedText(heard.at(-1)!, 'sequence')).toBe('taxa of 6 of 6 reads saved');
    });
  });

  describe('what the rows hold', () => {
    test('cast rows: tstamp in timestamp, null as null, units and ids as sent', async () => {
      const raw = castRow({ depth: null });
      const processed = castRow({ tstamp: 1639562604000 });
      const reply = (args: Record<string, unknown>) =>
        ctdReply([{ ...raw, raw_data_id: args.raw_data_id }], [{ ...processed, processed_data_id: args.processed_data_id }]);
      await flows(fakeHost({ reply }).host).processCtdData(SAMPLE, ['/a.rsk']);
      const [stored] = await db.getAll<Record<string, unknown>>('SELECT * FROM raw_ctd_rbr_data_values');
      const rawId = (await db.getAll<{ id: string }>('SELECT id FROM raw_data_improved'))[0].id;
      expect(stored).toMatchObject({ id: raw.id, depth: null, pressure: 11.5, chlorophyll_a: null, temperature_unit: '°C', raw_data_id: rawId });
      // the text column holds the cast time's digits unchanged
      expect(String(stored.timestamp)).toBe('1639562603000');
      const [p] = await db.getAll<Record<string, unknown>>('SELECT * FROM processed_ctd_rbr_data_values');
      expect(String(p.timestamp)).toBe('1639562604000');
      expect(p.processed_data_id).toBe((await runRow()).id);
    });

    test('sequence rows: true as 1, decimal texts as numbers, the run ids on every row', async () => {
      await flows(fakeHost({ reply: sequenceReply() }).host).processSequenceData(SAMPLE, ['/a.fastq']);
      const [read] = await db.getAll<Record<string, unknown>>('SELECT classified, tax_id, read_length, hit_data FROM processed_kraken_uniq_stdout');
      expect(read).toEqual({ classified: 1, tax_id: 10, read_length: 150, hit_data: '10:5 0:3' });
      const [report] = await db.getAll<Record<string, unknown>>('SELECT percentage, reads, duplication, parent_id, children_ids FROM processed_kraken_uniq_report');
      expect(report).toEqual({ percentage: 100, reads: 3, duplication: 1.05, parent_id: null, children_ids: '{}' });
      const [fastq] = await db.getAll<Record<string, unknown>>('SELECT sequence, quality, read, ch, quality_median FROM raw_fastq_data');
      expect(fastq).toEqual({ sequence: 'ACGT', quality: 'IIII', read: 7, ch: 3, quality_median: 40 });
    });

    test.each([
      [2.0, 110.86],
      [0, 0],
    ])('ammonia %d gives ammonium %d, with one raw and one processed row', async (ammonia, ammonium) => {
      await flows(fakeHost({}).host).processNutrientAmmoniaData(SAMPLE, ammonia);
      const run = await runRow();
      const [record] = await db.getAll<Record<string, unknown>>('SELECT * FROM raw_data_improved');
      expect(record).toMatchObject({ data_type: 'nutrient_ammonia', sample_id: SAMPLE });
      expect(await db.getAll('SELECT ammonia, raw_data_id, sample_id, org_id, user_id FROM raw_nutrient_ammonia_data')).toEqual([
        { ammonia, raw_data_id: record.id, sample_id: SAMPLE, org_id: ORG, user_id: USER },
      ]);
      expect(await db.getAll('SELECT ammonia, ammonium, processed_data_id FROM processed_nutrient_ammonia_data')).toEqual([
        { ammonia, ammonium, processed_data_id: run.id },
      ]);
    });

    test('reads that nothing classified: the empty lists are skipped with their log lines and the run completes', async () => {
      await flows(fakeHost({ reply: sequenceReply([rawReadRow()], [], []) }).host).processSequenceData(SAMPLE, ['/a.fastq']);
      expect(lines.filter((l) => l.level === 'info' && l.text.includes('No data provided')).map((l) => l.text)).toEqual([
        "bulkInsertJSON1: No data provided for table 'processed_kraken_uniq_report'. Skipping insertion.",
        "bulkInsertJSON1: No data provided for table 'processed_kraken_uniq_stdout'. Skipping insertion.",
      ]);
      expect(await count('raw_fastq_data')).toBe(1);
      expect(await runRow()).toMatchObject({ processing_state: 'complete', progress_percentage: 100 });
    });

    test.each([
      [['/empty.fastq'], 'The file holds no reads (empty.fastq)'],
      [['/empty.fastq', '/empty.fq.gz'], 'The files hold no reads (empty.fastq, empty.fq.gz)'],
    ])('a sequencing run on %j that gives no reads fails with %j and stores nothing', async (paths, text) => {
      const run = flows(fakeHost({ reply: sequenceReply([], [reportRow()], []) }).host).processSequenceData(SAMPLE, paths);
      await expect(run).rejects.toThrow(text);
      expect(await runRow()).toMatchObject({ processing_state: 'error', status_message: text });
      for (const table of ['raw_data_improved', 'raw_fastq_data', 'processed_kraken_uniq_report']) expect(await count(table)).toBe(0);
    });

    test.runIf(partSize > 0)('the reads are stored as the parts arrive, and the host is told when the page gives up', async () => {
      const reads = ['r1', 'r2', 'r3'].map((id) => rawReadRow({ id, sequence: 'ACGT'.repeat(50) }));
      const fake = fakeHost({ reply: sequenceReply(reads) });
      await flows(fake.host).processSequenceData(SAMPLE, ['/reads.fastq']);
      expect(await count('raw_fastq_data')).toBe(3);
      // each read is a part of its own here: its insert starts before the rest of the reply is taken
      const order = lines.filter((l) => l.level === 'host' || l.text.startsWith('bulkInsertJSON1: Starting')).map((l) => l.text);
      const firstInsert = order.indexOf("bulkInsertJSON1: Starting bulk insert into table 'raw_fastq_data'. Number of records: 1");
      expect(firstInsert).toBeGreaterThan(0);
      expect(order.slice(firstInsert).filter((t) => t === 'next part').length).toBeGreaterThan(100);
      // the lists held until the reads are stored go in one statement each, after them
      expect(order.filter((t) => !t.startsWith('next')).map((t) => t.replace(/.*table '(\w+)'.*/, '$1'))).toEqual([
        'raw_fastq_data',
        'raw_fastq_data',
        'raw_fastq_data',
        'processed_kraken_uniq_report',
        'processed_kraken_uniq_stdout',
      ]);

      const broken = fakeHost({ replyText: `{"status":"Success","report":{"raw_sequences":[${JSON.stringify(rawReadRow({ id: 'r4' }))},{"id":"cut` });
      await expect(flows(broken.host).processSequenceData(SAMPLE, ['/reads.fastq'])).rejects.toThrow('not valid JSON');
      expect(broken.taken.at(-1)).toBe('cancel');
      expect(await count('raw_fastq_data')).toBe(3);
    });

    test('a cast whose processed list is empty stores the raw rows and completes', async () => {
      await flows(fakeHost({ reply: ctdReply([castRow(), castRow()], []) }).host).processCtdData(SAMPLE, ['/a.rsk']);
      expect(await count('raw_ctd_rbr_data_values')).toBe(2);
      expect(lines.map((l) => l.text)).toContain("bulkInsertJSON1: No data provided for table 'processed_ctd_rbr_data_values'. Skipping insertion.");
      expect(await runRow()).toMatchObject({ processing_state: 'complete' });
    });
  });
});
