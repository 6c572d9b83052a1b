// Stores a native command's reply as its parts arrive: the run's raw data record and every row of
// its report's lists go into one transaction, list after list in the flow's order. A part whose
// turn has come (every list before it stored) is inserted at once; one that comes earlier than its
// turn (the per-read and report rows of a sequencing run come before its reads) waits in the
// database's holding table, and is stored from there in its turn. So the page holds at most the
// part it reads, whatever the size of the run.
import type { QueryLayer } from '../db/query';
import type { LocalDatabase } from '../db/localDatabase';
import type { SqlExecutor } from '../db/sqlExecutor';
import { bulkInsertJSON1 } from '../db/bulkInsertJSON1';
import { HeldRowList, holdRows } from '../db/heldRows';
import type { JsonRowList } from '../db/jsonRowList';
import { ProcessingState } from '../db/schema/enums';
import { insertRawDataRecord, updateProcessingRow, withBulkSaveSettings, type RawDataRecord } from './queries';
import { fail, rowCountOf, type NativeFlow } from './nativeFlows';
import { readReplyParts } from './replyParts';
import type { ReplyPartStream } from './processingHost';
import type { SaveObserver } from './saveObserver';
import type { SaveProgress } from './saveProgressStore';
import { ListTally } from './listTally';

export interface SaveSettings {
  db: LocalDatabase;
  q: QueryLayer;
  /** The size of the parts a large reply's row lists are read in. */
  partBytes?: number;
  /** The size of the statements each part is stored in (the longest a query waits during a save). */
  statementBytes?: number;
  /** Hears, while a run's rows are saved, how far the save has got. */
  onSaveProgress?(runId: string, progress: SaveProgress): void;
  observer?: SaveObserver;
}

export interface RunToSave {
  flow: NativeFlow;
  runId: string;
  record: RawDataRecord;
  paths: readonly string[];
}

async function* partsOf(stream: ReplyPartStream): AsyncGenerator<Uint8Array> {
  for (let part = await stream.next(); part; part = await stream.next()) yield part;
}

const replyOf = (reply: unknown) => (reply ?? {}) as { status?: unknown; report?: unknown };

const reportList = (path: readonly string[]) => path.length === 2 && path[0] === 'report';

const checkStatus = (flow: NativeFlow, reply: unknown) => {
  const status = replyOf(reply).status;
  if (status !== 'Success') fail(flow.failedPrefix + String(status));
};

/** Checks the whole reply: its status, then its lists' row counts, by key. */
function checkReply(flow: NativeFlow, reply: unknown, paths: readonly string[]): Map<string, number> {
  if (flow.logReply) console.debug('CTD processing result:', reply);
  checkStatus(flow, reply);
  const report = (replyOf(reply).report ?? {}) as Record<string, unknown>;
  const counts = new Map(flow.lists.map(({ key, target }) => [key, rowCountOf(report[key], target.table)]));
  flow.check(counts, paths);
  return counts;
}

export async function saveReply(settings: SaveSettings, run: RunToSave, stream: ReplyPartStream): Promise<void> {
  const { db, q, observer } = settings;
  const { flow, runId, paths } = run;
  const rows = readReplyParts(partsOf(stream), { isRowList: reportList, partBytes: settings.partBytes, statementBytes: settings.statementBytes });
  let step = await rows.next();
  // The status comes before the report: a reply that failed is known before anything is saved,
  // as is one whose lists are all empty.
  if (step.done) checkReply(flow, step.value, paths);
  else if ('status' in replyOf(step.value.reply)) checkStatus(flow, step.value.reply);

  await updateProcessingRow(q, runId, 0, flow.savingMessage, ProcessingState.Saving);
  const tally = new ListTally(flow.lists.length);
  const indexOf = new Map(flow.lists.map(({ key }, index) => [key, index]));
  const reads = flow.reads && { raw: indexOf.get(flow.reads.raw)!, perRead: indexOf.get(flow.reads.perRead)! };
  const told = () => {
    const progress: SaveProgress = { stored: tally.storedRows, total: tally.totalRows };
    if (reads) progress.reads = { count: tally.rowsOf(reads.raw), saved: tally.stored[reads.raw]!, classified: tally.stored[reads.perRead]! };
    settings.onSaveProgress?.(runId, progress);
  };
  const insert = async (
    tx: SqlExecutor,
    index: number,
    list: JsonRowList | HeldRowList | readonly object[],
    grow: (tx: SqlExecutor, rows: number) => Promise<void>,
  ) => {
    const { table, columns } = flow.lists[index]!.target;
    const before = tally.stored[index]!;
    await bulkInsertJSON1(tx, table, columns, list, (stored) => {
      tally.stored[index] = before + stored;
      told();
    });
    await grow(tx, tally.totalRows);
  };
  const hold = async (tx: SqlExecutor, index: number, part: JsonRowList) => {
    for (const statement of part.parts()) await holdRows(tx, runId, flow.lists[index]!.target.table, statement);
    tally.held[index] = true;
  };

  const save = () =>
    withBulkSaveSettings(db, 0, (grow) =>
      db.saveTransaction(async (tx) => {
        await insertRawDataRecord(q, tx, run.record);
        while (!step.done) {
          // the reply's next part is read while this one is stored
          const following = rows.next();
          following.catch(() => undefined); // met below, unless storing this part fails first
          const { path, rows: part } = step.value;
          const index = indexOf.get(path[1]!);
          // (a row list the flow does not store is read past)
          if (index !== undefined) {
            tally.seen(index, part.count);
            if (tally.inTurn(index)) await insert(tx, index, part, grow);
            else await hold(tx, index, part);
          }
          step = await following;
        }
        const report = (replyOf(step.value).report ?? {}) as Record<string, { byteLength?: number }>;
        tally.whole(checkReply(flow, step.value, paths), flow.lists);
        for (const [index, { key, target }] of flow.lists.entries()) {
          if (tally.held[index]) await insert(tx, index, new HeldRowList(runId, target.table, tally.counts[index]!, report[key]?.byteLength ?? 0), grow);
          // an empty list is no failure; its insert says so
          else if (tally.counts[index] === 0) await insert(tx, index, [], grow);
        }
      }),
    );
  await (observer?.measure ? observer.measure(db, save, () => tally.storedRows) : save());
}
