// The two flows that let a native command process files: the command, its arguments, its texts,
// and the row lists of its reply in the order they are stored.
import { DataType, NativeCommand } from '../db/schema/enums';
import { StreamedRowList } from './replyParts';
import { noReadsText } from './importErrors';
import { KRAKEN_REPORT, KRAKEN_STDOUT, PROCESSED_CTD, RAW_CTD, RAW_FASTQ, type ReplyTable } from './replyTables';

/** A flow's failure: its text is what the tile reports. */
export class ProcessingError extends Error {}

export const fail = (message: string): never => {
  throw new ProcessingError(message);
};

export interface RunIds {
  sampleId: string;
  userId: string;
  orgId: string;
  rawDataId: string;
  processedDataId: string;
}

/** A row list of the report: its key and where it is stored. */
export interface ReplyList {
  key: string;
  target: ReplyTable;
}

export interface NativeFlow {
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
  /** The report's row lists in the order they are stored. */
  lists: readonly ReplyList[];
  /** Checks the row counts of a whole reply (of a run on `paths`), by the lists' keys. */
  check(counts: ReadonlyMap<string, number>, paths: readonly string[]): void;
  /** For a run of reads: the list with a row per read, and the list with each read's classification. */
  reads?: { raw: string; perRead: string };
  logReply: boolean;
}

export const CTD_FLOW: NativeFlow = {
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
  lists: [
    { key: 'raw_data', target: RAW_CTD },
    { key: 'processed_data', target: PROCESSED_CTD },
  ],
  check: (counts) => {
    if (!counts.get('raw_data')) fail('CTD file is empty or invalid.');
  },
  logReply: true,
};

export const SEQUENCE_FLOW: NativeFlow = {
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
  lists: [
    { key: 'raw_sequences', target: RAW_FASTQ },
    { key: 'processed_kraken_uniq_report', target: KRAKEN_REPORT },
    { key: 'processed_kraken_uniq_stdout', target: KRAKEN_STDOUT },
  ],
  // a run that stores no reads is no result, whatever its status says
  check: (counts, paths) => {
    if (!counts.get('raw_sequences')) fail(noReadsText(paths));
  },
  reads: { raw: 'raw_sequences', perRead: 'processed_kraken_uniq_stdout' },
  logReply: false,
};

/** The rows of a list as the whole reply gives them: absent is empty, anything else but a list is refused. */
export function rowCountOf(value: unknown, table: string): number {
  if (value === undefined || value === null) return 0;
  if (value instanceof StreamedRowList) return value.count;
  return fail(`The reply's rows for '${table}' are not a list.`);
}
