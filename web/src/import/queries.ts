// The runs' SQL: the processing row of a run, its newest row per tile, the raw data record, the
// ammonia rows and the processed rows a tile's view shows.
import type { Insertable } from 'kysely';
import { executeOn, nowText, type QueryLayer } from '../db/query';
import type { Database } from '../db/schema/database';
import type { DataType, ProcessingState } from '../db/schema/enums';
import type { LocalDatabase } from '../db/localDatabase';
import type { SqlExecutor } from '../db/sqlExecutor';
import { UPLOAD_QUEUE } from '../sync/queries';

export interface NewProcessingRow {
  id: string;
  dataType: DataType;
  userId: string;
  orgId: string;
  sampleId: string;
  statusMessage?: string;
}

export const insertProcessingRow = (q: QueryLayer, row: NewProcessingRow) =>
  q
    .insertInto('processed_data_improved')
    .values({
      id: row.id,
      data_type: row.dataType,
      user_id: row.userId,
      org_id: row.orgId,
      sample_id: row.sampleId,
      created_at: nowText(),
      processing_state: 'initiated',
      status_message: row.statusMessage ?? 'Initiating...',
      progress_percentage: 0,
    })
    .execute();

export const updateProcessingRow = (q: QueryLayer, id: string, percentage: number, message: string, state: ProcessingState | string) =>
  q.updateTable('processed_data_improved').set({ progress_percentage: percentage, status_message: message, processing_state: state }).where('id', '=', id).execute();

/** A failed run: its state and message, the percentage it had reached stays. */
export const markProcessingRowFailed = (q: QueryLayer, id: string, message: string) =>
  q.updateTable('processed_data_improved').set({ processing_state: 'error', status_message: message }).where('id', '=', id).execute();

/** The newest run of one kind for one sample: the one a tile shows (a live query). */
export const newestRunQuery = (q: QueryLayer, sampleId: string, dataType: DataType) =>
  q.selectFrom('processed_data_improved').selectAll().where('sample_id', '=', sampleId).where('data_type', '=', dataType).orderBy('created_at', 'desc').limit(1);

/** The newest complete run of one kind for one sample: the data a tile still opens after a failed import (a live query). */
export const newestCompleteRunQuery = (q: QueryLayer, sampleId: string, dataType: DataType) =>
  newestRunQuery(q, sampleId, dataType).where('processing_state', '=', 'complete');

/** Whether a change of the run's row still waits in the upload queue: it is the run's last change, so while it waits the run's rows may too. */
export async function runAwaitsUpload(db: Pick<LocalDatabase, 'getAll'>, runId: string): Promise<boolean> {
  const rows = await db.getAll(`SELECT 1 FROM ${UPLOAD_QUEUE} WHERE tbl = 'processed_data_improved' AND row_id = ? LIMIT 1`, [runId]);
  return rows.length > 0;
}

/** Whether a sequencing run put any read under a taxon: a report row of a taxon with reads (a live query). */
export const runClassifiedQuery = (q: QueryLayer, runId: string) =>
  q.selectFrom('processed_kraken_uniq_report').select('id').where('processed_data_id', '=', runId).where('tax_id', '>', 0).where('reads', '>', 0).limit(1);

export type RawDataRecord = Insertable<Database['raw_data_improved']>;
export type RawAmmoniaRow = Insertable<Database['raw_nutrient_ammonia_data']>;
export type ProcessedAmmoniaRow = Insertable<Database['processed_nutrient_ammonia_data']>;

export const insertRawDataRecord = (q: QueryLayer, tx: SqlExecutor, row: RawDataRecord) => executeOn(tx, q.insertInto('raw_data_improved').values(row));

export const insertRawAmmoniaRow = (q: QueryLayer, tx: SqlExecutor, row: RawAmmoniaRow) => executeOn(tx, q.insertInto('raw_nutrient_ammonia_data').values(row));

export const insertProcessedAmmoniaRow = (q: QueryLayer, tx: SqlExecutor, row: ProcessedAmmoniaRow) =>
  executeOn(tx, q.insertInto('processed_nutrient_ammonia_data').values(row));

/** The processed rows of a run that a tile's view shows, by the tile's kind. */
export function processedRowsOfRun(q: QueryLayer, dataType: DataType, runId: string) {
  switch (dataType) {
    case 'ctd':
      return q.selectFrom('processed_ctd_rbr_data_values').selectAll().where('processed_data_id', '=', runId).execute();
    case 'nutrient_ammonia':
      return q.selectFrom('processed_nutrient_ammonia_data').selectAll().where('processed_data_id', '=', runId).execute();
    case 'sequence':
      return q.selectFrom('processed_kraken_uniq_report').selectAll().where('processed_data_id', '=', runId).execute();
  }
}

/** The index bytes one stored row may need in the page cache: its id and its upload queue entry. */
const INDEX_BYTES_PER_ROW = 256;
/** The most a run's save grows the page cache to, in KiB. */
export const MAX_SAVE_CACHE_KIB = 512 * 1024;

/** The page cache (in KiB) that a save of `rows` rows keeps its index pages in. */
export function saveCacheKib(rows: number): number {
  return Math.min(MAX_SAVE_CACHE_KIB, Math.ceil((rows * INDEX_BYTES_PER_ROW) / 1024));
}

/**
 * Runs `work` (a run's one write transaction, `rows` rows) with the storage's commits relaxed and
 * a page cache for its indexes, and the connection's own settings again afterwards, also after a
 * failure. Saves that overlap share the settings: the first keeps the connection's own, the cache
 * is the largest any of them needs, and the own settings come back when the last one ends.
 * - With SQLite's synchronous at FULL each commit of the IndexedDB storage waits until the
 *   browser has flushed it to disk, and a transaction larger than the page cache commits many of
 *   them as it reads and writes pages in turn. Relaxed, they are written in the same order without
 *   a flush each; the run's "complete" is written after, at the connection's own setting, and its
 *   flush takes the run's rows with it.
 * - Every row puts a random id into its table's index and its queued upload into the queue's
 *   index. A million reads make some 250 MB of such index pages; in a cache smaller than that,
 *   most are evicted between two inserts that need them and read back from storage, a round trip
 *   of milliseconds in IndexedDB each. The cache grows only as far as the transaction needs, and
 *   only for a run that large: a smaller cache lets the rows' own pages go to storage as they fill.
 *   A save that learns its size as it goes tells `grow` (on its transaction) the rows it now
 *   expects, and the cache grows with them.
 */
export async function withBulkSaveSettings<T>(
  db: SqlExecutor,
  rows: number,
  work: (grow: (tx: SqlExecutor, rows: number) => Promise<void>) => Promise<T>,
): Promise<T> {
  const saves = bulkSavesOf(db);
  // counted before any wait, so that a save starting meanwhile sees this one
  if (saves.running++ === 0) {
    saves.cacheKib = 0;
    saves.own = saves.restored.then(() => relaxForSaves(db));
  }
  try {
    const own = await saves.own;
    const grow = async (executor: SqlExecutor, expected: number) => {
      const wanted = saveCacheKib(expected);
      // (a negative cache_size is in KiB; the connections here set theirs so)
      if (own.cache < 0 && wanted > -own.cache && wanted > saves.cacheKib) {
        saves.cacheKib = wanted;
        await executor.execute(`PRAGMA cache_size = ${-wanted}`);
      }
    };
    await grow(db, rows);
    return await work(grow);
  } finally {
    if (--saves.running === 0) {
      const restoring = saves.own.then((own) => restoreAfterSaves(db, own));
      saves.restored = restoring.catch(() => undefined);
      await restoring;
    }
  }
}

interface OwnSettings {
  synchronous: number;
  cache: number;
}

interface BulkSaves {
  running: number;
  /** The connection's own settings, read by the first of the running saves. */
  own: Promise<OwnSettings>;
  /** The cache the running saves have set, in KiB. */
  cacheKib: number;
  /** Settles once the last save's restoring is done; the next first save reads after it. */
  restored: Promise<void>;
}

const bulkSaves = new WeakMap<SqlExecutor, BulkSaves>();

function bulkSavesOf(db: SqlExecutor): BulkSaves {
  let saves = bulkSaves.get(db);
  if (!saves) {
    saves = { running: 0, own: Promise.resolve({ synchronous: 2, cache: -2000 }), cacheKib: 0, restored: Promise.resolve() };
    bulkSaves.set(db, saves);
  }
  return saves;
}

async function relaxForSaves(db: SqlExecutor): Promise<OwnSettings> {
  const [setting] = (await db.execute<{ synchronous: number }>('PRAGMA synchronous')).rows;
  const [cache] = (await db.execute<{ cache_size: number }>('PRAGMA cache_size')).rows;
  await db.execute('PRAGMA synchronous = NORMAL');
  return { synchronous: Number(setting?.synchronous ?? 2), cache: Number(cache?.cache_size ?? -2000) };
}

async function restoreAfterSaves(db: SqlExecutor, own: OwnSettings): Promise<void> {
  await db.execute(`PRAGMA cache_size = ${own.cache}`);
  await db.execute(`PRAGMA synchronous = ${own.synchronous}`);
}
