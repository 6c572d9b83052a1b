// The three processing flows: each records a run in processed_data_improved, lets the native core
// process the chosen files (or computes the values itself), and stores the resulting rows. The
// raw data record and every row of a run are written in one transaction, so a failed save leaves
// none of them; the run's row is written outside it and says "error" with the failure's text.
import { newId, nowText, type QueryLayer } from '../db/query';
import { DataType, ProcessingState } from '../db/schema/enums';
import type { LocalDatabase } from '../db/localDatabase';
import { rejectionText } from '../platform/host';
import {
  insertProcessedAmmoniaRow,
  insertProcessingRow,
  insertRawAmmoniaRow,
  insertRawDataRecord,
  markProcessingRowFailed,
  updateProcessingRow,
  type RawDataRecord,
} from './queries';
import { importFailureText } from './importErrors';
import { CTD_FLOW, fail, ProcessingError, SEQUENCE_FLOW, type NativeFlow, type RunIds } from './nativeFlows';
import type { ProcessingHost } from './processingHost';
import { saveReply } from './replySave';
import type { SaveObserver } from './saveObserver';
import type { SaveProgress } from './saveProgressStore';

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
  /** Hears, while a run's rows are saved, how far the save has got. */
  onSaveProgress?(runId: string, progress: SaveProgress): void;
  /** What a benchmark sets and watches of the saves (none on the page). */
  observer?: SaveObserver;
}

export const WAITING_MESSAGE = 'Waiting for the Brinewell desktop host to start processing...';
export const AMMONIUM_PER_AMMONIA = 55.43;

const textOf = (failure: unknown): string => (failure instanceof Error ? failure.message : rejectionText(failure));

export function createProcessingFlows({ db, q, host, credentials, replyPartBytes, saveStatementBytes, onSaveProgress, observer }: ProcessingDeps) {
  const saveSettings = { db, q, partBytes: replyPartBytes, statementBytes: observer?.statementBytes ?? saveStatementBytes, onSaveProgress, observer };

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
      // a rejection fails with the AppError's message and the files it concerns
      const parts = await host.invokeReplyParts(flow.command, flow.args(ids, paths)).catch((reason: unknown) => {
        throw new ProcessingError(importFailureText(reason, flow.filesRead(paths)), { cause: reason });
      });
      try {
        await saveReply(saveSettings, { flow, runId, record, paths }, parts);
      } finally {
        await parts.cancel();
      }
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
