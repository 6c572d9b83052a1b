// The three processing flows: each records a run in processed_data_improved, lets the native core
// process the chosen files (or computes the values itself), and stores the resulting rows. The
// raw data record and every row of a run are written in one transaction, so a failed save leaves
// none of them; the run's row is written outside it and says "error" with the failure's text.
import { newId, nowText, type QueryLayer } from '../db/query';
import { bulkInsertJSON1 } from '../db/bulkInsertJSON1';
import { JsonRowList } from '../db/jsonRowList';
import { DataType, NativeCommand, ProcessingState } from '../db/schema/enums';
import type { LocalDatabase } from '../db/localDatabase';
import type { StorageWrites } from '../db/engine/writeCounter';
import { rejectionText } from '../platform/host';
import {
  insertProcessedAmmoniaRow,
  insertProcessingRow,
  insertRawAmmoniaRow,
  insertRawDataRecord,
  markProcessingRowFailed,
  updateProcessingRow,
  withBulkSaveSettings,
  type RawDataRecord,
} from './queries';
import { importFailureText, noReadsText } from './importErrors';
import { joinedRows, readReplyParts, StreamedRowList, type RowsPart } from './replyParts';
import { KRAKEN_REPORT, KRAKEN_STDOUT, PROCESSED_CTD, RAW_CTD, RAW_FASTQ, type ReplyTable } from './replyTables';

export interface ProgressPayload {
  processing_state: string;
  progress_percentage: number;
  status_message: string;
}

/** A reply handed over in parts of the UTF-8 bytes of its JSON text. */
export interface ReplyPartStream {
  /** The next part; null once all was given. */
  next(): Promise<Uint8Array | null>;
  /** Lets the host drop what was not taken. */
  cancel(): Promise<void>;
}

/** What the flows need of the host: the native commands and the "progress" event. */
export interface ProcessingHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** The reply in parts as the host hands them over, or null where the host cannot. */
  invokeReplyParts?(command: string, args: Record<string, unknown>): Promise<ReplyPartStream> | null;
  /** The reply as the UTF-8 bytes of its JSON text, or null where the host cannot give them. */
  invokeReplyBytes?(command: string, args: Record<string, unknown>): Promise<Uint8Array> | null;
  listenProgress(handler: (payload: ProgressPayload) => void): Promise<() => void>;
}

export interface ProcessingDeps {
  db: LocalDatabase;
  q: QueryLayer;
  host: ProcessingHost;
  /** The signed-in user's id and organisation id at the time of the call. */
  credentials(): { userId: string | null; orgId: string | null };
  /** The size of the parts a large reply's row lists are read in. */
  replyPartBytes?: number;
  /** The size of the statements each part is stored in (the longest a query waits during a save). */
  saveStatementBytes?: number;
  /** Hears, while a run's rows are saved, how many of its `total` rows are stored so far. */
  onSaveProgress?(runId: string, stored: number, total: number): void;
}

export const WAITING_MESSAGE = 'Waiting for the Brinewell desktop host to start processing...';
export const AMMONIUM_PER_AMMONIA = 55.43;

/** A flow's failure: its text is what the tile reports. */
export class ProcessingError extends Error {}

const fail = (message: string): never => {
  throw new ProcessingError(message);
};

const textOf = (failure: unknown): string => (failure instanceof Error ? failure.message : rejectionText(failure));

interface NativeFlow {
  dataType: DataType;
  command: NativeCommand;
  noPathsMessage: string;
  failedPrefix: string;
  savingMessage: string;
  savedMessage: string;
  /** The arguments in the order the command is sent them. */
  args(ids: RunIds, paths: readonly string[]): Record<string, unknown>;
  /** The files of `paths` that the command reads, which its failures concern. */
  filesRead(paths: readonly string[]): readonly string[];
  /** Checks the reply's report (of a run on `paths`) and gives the lists to store, in order. */
  lists(report: Record<string, unknown>, paths: readonly string[]): [ReplyTable, unknown][];
  logReply: boolean;
  /**
   * Where the reply is read from its bytes as they arrive, its report's row lists by key, in the
   * order they are stored (a sequencing run's reply is a gigabyte): the first list's parts are
   * stored as they come, the others' once the reply is read. Otherwise it is parsed whole, as the
   * bridge gives it.
   */
  partLists: readonly (readonly [string, ReplyTable])[] | null;
}

interface RunIds {
  sampleId: string;
  userId: string;
  orgId: string;
  rawDataId: string;
  processedDataId: string;
}

const CTD_FLOW: NativeFlow = {
  dataType: DataType.CTD,
  command: NativeCommand.CTD,
  noPathsMessage: 'No CTD file paths provided.',
  failedPrefix: 'CTD processing failed: ',
  savingMessage: 'Saving CTD data to the database...',
  savedMessage: 'CTD data successfully saved.',
  args: (ids, paths) => ({
    sample_id: ids.sampleId,
    org_id: ids.orgId,
    user_id: ids.userId,
    raw_data_id: ids.rawDataId,
    processed_data_id: ids.processedDataId,
    file_paths: paths,
  }),
  // only the first file of a cast's list is read
  filesRead: (paths) => paths.slice(0, 1),
  lists: (report) => {
    const raw = report.raw_data;
    if (!Array.isArray(raw) || raw.length === 0) fail('CTD file is empty or invalid.');
    return [
      [RAW_CTD, raw],
      [PROCESSED_CTD, report.processed_data],
    ];
  },
  logReply: true,
  partLists: null,
};

const SEQUENCE_FLOW: NativeFlow = {
  dataType: DataType.Sequence,
  command: NativeCommand.Sequence,
  noPathsMessage: 'No sequence file paths provided.',
  failedPrefix: 'Sequence processing failed: ',
  savingMessage: 'Saving sequence data to the database...',
  savedMessage: 'Sequence data successfully saved.',
  args: (ids, paths) => ({
    file_paths: paths,
    processed_data_id: ids.processedDataId,
    raw_data_id: ids.rawDataId,
    user_id: ids.userId,
    org_id: ids.orgId,
    sample_id: ids.sampleId,
  }),
  filesRead: (paths) => paths,
  lists: (report, paths) => {
    // a run that stores no reads is no result, whatever its status says
    if (rowCountOf(rowsOf(report.raw_sequences, RAW_FASTQ.table)) === 0) fail(noReadsText(paths));
    return [
      [RAW_FASTQ, report.raw_sequences],
      [KRAKEN_REPORT, report.processed_kraken_uniq_report],
      [KRAKEN_STDOUT, report.processed_kraken_uniq_stdout],
    ];
  },
  logReply: false,
  partLists: [
    ['raw_sequences', RAW_FASTQ],
    ['processed_kraken_uniq_report', KRAKEN_REPORT],
    ['processed_kraken_uniq_stdout', KRAKEN_STDOUT],
  ],
};

type RowList = readonly object[] | JsonRowList | StreamedRowList;

/** What the store has written so far; a failure to tell is logged and leaves the save alone. */
const storageWritesOf = (db: LocalDatabase): Promise<StorageWrites | null> =>
  db.storageWrites().catch((error: unknown) => {
    console.warn('Could not read what the database wrote:', textOf(error));
    return null;
  });

/** What a save wrote to storage, for the benchmarks to set against the storage's own write rate. */
function logSaveWrites(rows: number, ms: number, before: StorageWrites | null, after: StorageWrites | null): void {
  if (!before || !after) return;
  const database = after.databaseBytes - before.databaseBytes;
  const journal = after.journalBytes - before.journalBytes;
  console.info(
    `Saved ${rows} rows in ${Math.round(ms)} ms: ${database + journal} bytes written to storage (${journal} of them to the journal) in ${after.writes - before.writes} writes and ${after.syncs - before.syncs} syncs`,
  );
}

/** A list of rows as the reply gives it: absent is empty, anything else but a list is refused. */
function rowsOf(value: unknown, table: string): RowList {
  if (value === undefined || value === null) return [];
  if (value instanceof JsonRowList || value instanceof StreamedRowList) return value;
  if (!Array.isArray(value)) fail(`The reply's rows for '${table}' are not a list.`);
  return value as object[];
}

const rowCountOf = (list: RowList): number => (list instanceof JsonRowList || list instanceof StreamedRowList ? list.count : list.length);

/** A whole reply as one part. */
const onePart = (bytes: Uint8Array): ReplyPartStream => {
  let left: Uint8Array | null = bytes;
  return {
    next: async () => {
      const part = left;
      left = null;
      return part;
    },
    cancel: async () => {
      left = null;
    },
  };
};

async function* partsOf(stream: ReplyPartStream): AsyncGenerator<Uint8Array> {
  for (let part = await stream.next(); part; part = await stream.next()) yield part;
}

const replyOf = (reply: unknown) => (reply ?? {}) as { status?: unknown; report?: unknown };

const reportList = (path: readonly string[]) => path.length === 2 && path[0] === 'report';

export function createProcessingFlows({ db, q, host, credentials, replyPartBytes, saveStatementBytes, onSaveProgress }: ProcessingDeps) {
  const signedIn = () => {
    const { userId, orgId } = credentials();
    if (!userId || !orgId) fail('User credentials could not be found.');
    return { userId: userId!, orgId: orgId! };
  };

  /** Once the run's row exists: a failure marks it "error" with its text and is passed on. */
  const failRun = async (runId: string, failure: unknown): Promise<never> => {
    const message = textOf(failure);
    await markProcessingRowFailed(q, runId, message).catch((error: unknown) => console.error('Failed to mark the processing run as failed:', textOf(error)));
    throw failure instanceof Error ? failure : new ProcessingError(message, { cause: failure });
  };

  /**
   * The command's reply, as a value or, where the flow and the host can, in parts; a rejection
   * fails with the AppError's message and the files it concerns.
   */
  const invokeFlow = async (flow: NativeFlow, args: Record<string, unknown>, paths: readonly string[]): Promise<{ value: unknown } | { parts: ReplyPartStream }> => {
    const rejected = (reason: unknown): never => {
      throw new ProcessingError(importFailureText(reason, flow.filesRead(paths)), { cause: reason });
    };
    if (flow.partLists) {
      const parts = host.invokeReplyParts?.(flow.command, args);
      if (parts) return { parts: await parts.catch(rejected) };
      const bytes = host.invokeReplyBytes?.(flow.command, args);
      if (bytes) return { parts: onePart(await bytes.catch(rejected)) };
    }
    return { value: await host.invoke(flow.command, args).catch(rejected) };
  };

  const checkStatus = (flow: NativeFlow, reply: unknown) => {
    const status = replyOf(reply).status;
    if (status !== 'Success') fail(flow.failedPrefix + String(status));
  };

  /** The reply's row lists in the order they are stored. */
  const listsOf = (flow: NativeFlow, reply: unknown, paths: readonly string[]) => {
    const report = (replyOf(reply).report ?? {}) as Record<string, unknown>;
    return flow.lists(report, paths).map(([target, rows]) => [target, rowsOf(rows, target.table)] as const);
  };

  /**
   * Stores a reply read in parts: the parts of the report's lists that come before the first list
   * to store are held (they are the smaller ones), then the first list's parts go into the run's
   * transaction as they arrive, and each other list after it, whole, in its order.
   */
  const saveInParts = async (
    flow: NativeFlow,
    partLists: readonly (readonly [string, ReplyTable])[],
    stream: ReplyPartStream,
    runId: string,
    record: RawDataRecord,
    paths: readonly string[],
  ) => {
    const rows = readReplyParts(partsOf(stream), { isRowList: reportList, partBytes: replyPartBytes, statementBytes: saveStatementBytes });
    const [firstKey, firstTable] = partLists[0]!;
    const held = new Map<string, JsonRowList[]>();
    const hold = (part: RowsPart) => held.set(part.path[1]!, [...(held.get(part.path[1]!) ?? []), part.rows]);
    let step = await rows.next();
    for (; !step.done && step.value.path[1] !== firstKey; step = await rows.next()) hold(step.value);
    // The reply so far: its status comes before its report.
    const known = step.done ? step.value : step.value.reply;
    if (step.done || 'status' in replyOf(known)) checkStatus(flow, known);
    // a run with no rows in its first list fails here (before anything is saved)
    if (step.done) listsOf(flow, known, paths);

    await updateProcessingRow(q, runId, 0, flow.savingMessage, ProcessingState.Saving);
    // The lists before the first hold one row per read at most: its count is about theirs.
    const heldRows = [...held.values()].flat().reduce((sum, part) => sum + part.count, 0);
    // The total is known only at the reply's end: until then it is the estimate above.
    let stored = 0;
    let total = 2 * heldRows;
    const progress = (base: number) => (rowsStored: number) => {
      total = Math.max(total, base + rowsStored);
      onSaveProgress?.(runId, base + rowsStored, total);
    };
    const insert = async (tx: Parameters<typeof bulkInsertJSON1>[0], table: ReplyTable, list: Parameters<typeof bulkInsertJSON1>[3]) => {
      await bulkInsertJSON1(tx, table.table, table.columns, list, progress(stored));
      stored += rowCountOf(list);
    };
    const writtenBefore = await storageWritesOf(db);
    const saveStarted = performance.now();
    await withBulkSaveSettings(db, 2 * heldRows, () =>
      db.saveTransaction(async (tx) => {
        await insertRawDataRecord(q, tx, record);
        while (!step.done) {
          // the reply's next part is read while this one is stored
          const following = rows.next();
          following.catch(() => undefined); // met below, unless storing this part fails first
          if (step.value.path[1] === firstKey) await insert(tx, firstTable, step.value.rows);
          else hold(step.value);
          step = await following;
        }
        checkStatus(flow, step.value);
        const lists = listsOf(flow, step.value, paths);
        for (const [index, [key]] of partLists.entries()) {
          if (index === 0) continue;
          const [target, list] = lists[index]!;
          const parts = held.get(key) ?? [];
          held.delete(key);
          // the parts are in `whole` now, which lets each go once it is stored
          const whole = list instanceof StreamedRowList ? joinedRows(parts, list, true) : list;
          parts.length = 0;
          total = stored + [...held.values()].flat().reduce((sum, part) => sum + part.count, rowCountOf(whole));
          await insert(tx, target, whole);
        }
      }),
    );
    logSaveWrites(stored, performance.now() - saveStarted, writtenBefore, await storageWritesOf(db));
  };

  const runNative = async (flow: NativeFlow, sampleId: string, paths: readonly string[]): Promise<void> => {
    const { userId, orgId } = signedIn();
    if (paths.length === 0) fail(flow.noPathsMessage);
    const ids: RunIds = { sampleId, userId, orgId, rawDataId: newId(), processedDataId: newId() };
    const runId = ids.processedDataId;
    await insertProcessingRow(q, { id: runId, dataType: flow.dataType, userId, orgId, sampleId, statusMessage: WAITING_MESSAGE });
    const record: RawDataRecord = { id: ids.rawDataId, data_type: flow.dataType, user_id: userId, org_id: orgId, sample_id: sampleId, created_at: nowText() };

    let unsubscribe: (() => void) | null = null;
    const stopListening = () => {
      unsubscribe?.();
      unsubscribe = null;
    };
    try {
      unsubscribe = await host.listenProgress((payload) => {
        void updateProcessingRow(q, runId, payload.progress_percentage, payload.status_message, payload.processing_state).catch((error: unknown) =>
          console.error('Failed to record the progress of a run:', textOf(error)),
        );
      });
      const answer = await invokeFlow(flow, flow.args(ids, paths), paths);
      if ('parts' in answer) {
        try {
          await saveInParts(flow, flow.partLists!, answer.parts, runId, record, paths);
        } finally {
          await answer.parts.cancel();
        }
        await updateProcessingRow(q, runId, 100, flow.savedMessage, ProcessingState.Complete);
        return;
      }
      const reply = answer.value;
      if (flow.logReply) console.debug('CTD processing result:', reply);
      checkStatus(flow, reply);
      const lists = listsOf(flow, reply, paths);

      await updateProcessingRow(q, runId, 0, flow.savingMessage, ProcessingState.Saving);
      const rowCount = lists.reduce((sum, [, list]) => sum + rowCountOf(list), 0);
      const writtenBefore = await storageWritesOf(db);
      const saveStarted = performance.now();
      await withBulkSaveSettings(db, rowCount, () =>
        db.saveTransaction(async (tx) => {
          await insertRawDataRecord(q, tx, record);
          let before = 0;
          for (const [target, rows] of lists) {
            if (rows instanceof StreamedRowList) continue;
            const base = before;
            await bulkInsertJSON1(tx, target.table, target.columns, rows, (stored) => onSaveProgress?.(runId, base + stored, rowCount));
            before += rowCountOf(rows);
          }
        }),
      );
      logSaveWrites(rowCount, performance.now() - saveStarted, writtenBefore, await storageWritesOf(db));
      await updateProcessingRow(q, runId, 100, flow.savedMessage, ProcessingState.Complete);
    } catch (failure) {
      // No event may land on the row after its failure is written.
      stopListening();
      await failRun(runId, failure);
    } finally {
      stopListening();
    }
  };

  const processCtdData = (sampleId: string, paths: readonly string[]) => runNative(CTD_FLOW, sampleId, paths);
  const processSequenceData = (sampleId: string, paths: readonly string[]) => runNative(SEQUENCE_FLOW, sampleId, paths);

  const processNutrientAmmoniaData = async (sampleId: string, ammonia: number): Promise<void> => {
    const { userId, orgId } = signedIn();
    const [rawDataId, runId, rawRowId, processedRowId] = [newId(), newId(), newId(), newId()];
    await insertProcessingRow(q, { id: runId, dataType: DataType.NutrientAmmonia, userId, orgId, sampleId, statusMessage: 'Initiating...' });
    const owners = { org_id: orgId, sample_id: sampleId, user_id: userId };
    const record: RawDataRecord = { id: rawDataId, data_type: DataType.NutrientAmmonia, created_at: nowText(), ...owners };
    try {
      await updateProcessingRow(q, runId, 0, 'Saving ammonia data to the database...', ProcessingState.Saving);
      await db.writeTransaction(async (tx) => {
        await insertRawDataRecord(q, tx, record);
        await insertRawAmmoniaRow(q, tx, { id: rawRowId, ammonia, raw_data_id: rawDataId, ...owners });
        await insertProcessedAmmoniaRow(q, tx, {
          id: processedRowId,
          ammonia,
          ammonium: ammonia * AMMONIUM_PER_AMMONIA,
          processed_data_id: runId,
          ...owners,
        });
      });
      await updateProcessingRow(q, runId, 100, 'Nutrient (ammonia) data successfully saved.', ProcessingState.Complete);
    } catch (failure) {
      await failRun(runId, failure);
    }
  };

  return { processCtdData, processSequenceData, processNutrientAmmoniaData };
}

export type ProcessingFlows = ReturnType<typeof createProcessingFlows>;
