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
import { rejectionText } from '../shell/host';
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
import { readReplyBytes } from './replyBytes';
import { KRAKEN_REPORT, KRAKEN_STDOUT, PROCESSED_CTD, RAW_CTD, RAW_FASTQ, type ReplyTable } from './replyTables';

export interface ProgressPayload {
  processing_state: string;
  progress_percentage: number;
  status_message: string;
}

/** What the flows need of the host: the native commands and the "progress" event. */
export interface ProcessingHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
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
  /** The size of the parts a large reply's row lists are stored in. */
  replyPartBytes?: number;
  /** Told the rows of a run (by the run's id) stored so far while its save goes on. */
  onRowsStored?: (runId: string, rows: number) => void;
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
   * The reply is read from its bytes with its report's lists kept as text (a sequencing run's
   * reply is a gigabyte); otherwise it is parsed whole, as the bridge gives it.
   */
  readInParts: boolean;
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
  readInParts: false,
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
  readInParts: true,
};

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
function rowsOf(value: unknown, table: string): object[] | JsonRowList {
  if (value === undefined || value === null) return [];
  if (value instanceof JsonRowList) return value;
  if (!Array.isArray(value)) fail(`The reply's rows for '${table}' are not a list.`);
  return value as object[];
}

const rowCountOf = (list: object[] | JsonRowList): number => (list instanceof JsonRowList ? list.count : list.length);

const reportList = (path: readonly string[]) => path.length === 2 && path[0] === 'report';

export function createProcessingFlows({ db, q, host, credentials, replyPartBytes, onRowsStored }: ProcessingDeps) {
  const signedIn = () => {
    const { userId, orgId } = credentials();
    if (!userId || !orgId) fail('User credentials could not be found.');
    return { userId: userId!, orgId: orgId! };
  };

  /** Once the run's row exists: a failure marks it "error" with its text and is passed on. */
  const failRun = async (runId: string, failure: unknown): Promise<never> => {
    const message = textOf(failure);
    await markProcessingRowFailed(q, runId, message).catch((error: unknown) =>
      console.error('Failed to mark the processing run as failed:', textOf(error)),
    );
    throw failure instanceof Error ? failure : new ProcessingError(message, { cause: failure });
  };

  /** The command's reply; a rejection fails with the AppError's message and the files it concerns. */
  const invokeFlow = async (flow: NativeFlow, args: Record<string, unknown>, paths: readonly string[]): Promise<unknown> => {
    const rejected = (reason: unknown): never => {
      throw new ProcessingError(importFailureText(reason, flow.filesRead(paths)), { cause: reason });
    };
    const bytes = flow.readInParts ? host.invokeReplyBytes?.(flow.command, args) : null;
    if (!bytes) return host.invoke(flow.command, args).catch(rejected);
    return readReplyBytes(await bytes.catch(rejected), { isRowList: reportList, partBytes: replyPartBytes });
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
        void updateProcessingRow(q, runId, payload.progress_percentage, payload.status_message, payload.processing_state).catch(
          (error: unknown) => console.error('Failed to record the progress of a run:', textOf(error)),
        );
      });
      const reply = (await invokeFlow(flow, flow.args(ids, paths), paths)) as { status?: unknown; report?: unknown } | null;
      if (flow.logReply) console.debug('CTD processing result:', reply);
      const status = reply?.status;
      if (status !== 'Success') fail(flow.failedPrefix + String(status));
      const report = (reply?.report ?? {}) as Record<string, unknown>;
      const lists = flow.lists(report, paths).map(([target, rows]) => [target, rowsOf(rows, target.table)] as const);

      await updateProcessingRow(q, runId, 0, flow.savingMessage, ProcessingState.Saving);
      const rowCount = lists.reduce((sum, [, list]) => sum + rowCountOf(list), 0);
      const writtenBefore = await storageWritesOf(db);
      const saveStarted = performance.now();
      await withBulkSaveSettings(db, rowCount, () =>
        db.saveTransaction(async (tx) => {
          await insertRawDataRecord(q, tx, record);
          let before = 0;
          for (const [target, rows] of lists) {
            await bulkInsertJSON1(tx, target.table, target.columns, rows, (stored) => onRowsStored?.(runId, before + stored));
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
