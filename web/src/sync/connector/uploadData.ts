// Uploads the oldest waiting transaction through the backend's table interface, in batches, with
// up to `maxAttempts` attempts; a transaction that cannot be sent stays queued, one that the
// backend refuses for good waits first in the queue for the researcher to send it again or to
// discard it, and changes the backend leaves undone give their rows the server's state back.
import type { CrudEntry, CrudTransaction, RemoteRow, RowKey } from '../../db/crud';
import { BatchCollector } from '../../db/batchCollector';
import { readAhead } from '../protocol';
import { chunkArray } from './grouping';

interface TableError {
  message: string;
}

/** A table request's answer: `status` is the HTTP status, 0 when no answer came. */
type TableAnswer = { error: TableError | null; status?: number };
type RowsAnswer = TableAnswer & { data: Record<string, unknown>[] | null };

/** A request that can be given a header before it is sent. */
interface Request<T> extends PromiseLike<T> {
  setHeader(name: string, value: string): PromiseLike<T>;
}

/** The part of the backend client's table interface that uploads use. */
export interface TableClient {
  from(table: string): {
    upsert(records: Record<string, unknown>[]): Request<TableAnswer>;
    update(values: Record<string, unknown>): { eq(column: string, value: string): { select(columns: string): Request<RowsAnswer> } };
    delete(): { in(column: string, values: string[]): { select(columns: string): Request<RowsAnswer> } };
    select(columns: string): { in(column: string, values: string[]): Request<RowsAnswer> };
  };
  rpc(name: string, args: Record<string, unknown>): PromiseLike<TableAnswer>;
}

/**
 * The requests of one upload attempt name one upload transaction, which the backend holds open
 * and commits at COMMIT_FUNCTION: a transaction sent in many requests lands whole or not at all.
 */
export const STAGING_HEADER = 'X-Upload-Transaction';
export const COMMIT_FUNCTION = 'ps_commit_upload';

/** Sends a request within the upload transaction `key`, or on its own without one. */
type Send = <T>(request: Request<T>) => PromiseLike<T>;
const inTransaction =
  (key: string): Send =>
  (request) =>
    request.setHeader(STAGING_HEADER, key);
const onItsOwn: Send = (request) => request;

export interface UploadSource {
  getNextCrudTransaction(): Promise<Pick<CrudTransaction, 'batches' | 'refused' | 'complete' | 'takeBack' | 'refuse'> | null>;
  /** Told how many of the transaction's changes this attempt has sent so far (0 as it begins). */
  reportUploadSent?(sent: number): void;
}

/** The backend answered that the transaction can never be accepted as it stands. */
export class UploadRefused extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

/** What the researcher is told about changes the backend left undone. */
export const TAKEN_BACK_MESSAGE = "The backend did not carry out these changes; the server's rows were taken back.";

/**
 * A 4xx answer is final, except those that a later attempt can change: an expired or missing
 * token (401), a timeout (408) and a rate limit (429). No answer at all, and 5xx, are retried.
 */
export function isFinalRefusal(status: number | undefined): boolean {
  return status !== undefined && status >= 400 && status < 500 && status !== 401 && status !== 408 && status !== 429;
}

export const DEFAULT_MAX_ATTEMPTS = 10;
export const DEFAULT_BATCH_SIZE = 10_000;
/** The most JSON one upsert sends: a batch of long reads stays well below the backend's body limit. */
export const MAX_BATCH_BYTES = 32 * 1024 * 1024;
/** The most bytes of ids one delete puts in its address (some 200 ids). */
export const MAX_ADDRESS_IDS_BYTES = 8 * 1024;

/**
 * The backend client collects a batch's column names with a reduce whose concat copies the growing
 * list once per record: quadratic, over half a minute for 10,000 records. Here that reduce gets an
 * accumulator whose concat appends in place, so the same list comes out in one pass.
 */
export function withLinearColumnScan<T extends object>(records: T[]): T[] {
  Object.defineProperty(records, 'reduce', {
    configurable: true,
    value(this: T[], callback: (acc: unknown, item: T, index: number, list: T[]) => unknown, initial: unknown) {
      let acc: unknown = Array.isArray(initial) ? appendOnly([...initial]) : initial;
      this.forEach((item, index) => (acc = callback(acc, item, index, this)));
      return acc;
    },
  });
  return records;
}

function appendOnly(list: unknown[]): unknown[] {
  return Object.defineProperty(list, 'concat', {
    value(this: unknown[], ...parts: unknown[]) {
      for (const part of parts) {
        if (Array.isArray(part)) for (const item of part) this.push(item);
        else this.push(part);
      }
      return this;
    },
  });
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const putRecord = (entry: CrudEntry): Record<string, unknown> => ({ ...entry.opData, id: entry.id });

/**
 * A delete's entries in parts whose ids, as the address's list (each encoded, with an encoded
 * comma), take at most MAX_ADDRESS_IDS_BYTES: the backend's server, like most, refuses a request
 * whose address and headers pass 16 KiB.
 */
function addressParts(batch: CrudEntry[]): CrudEntry[][] {
  const collector = new BatchCollector<CrudEntry>(batch.length, MAX_ADDRESS_IDS_BYTES);
  const parts: CrudEntry[][] = [];
  for (const entry of batch) {
    const closed = collector.add(entry, encodeURIComponent(entry.id).length + 3);
    if (closed) parts.push(closed);
  }
  const last = collector.finish();
  if (last) parts.push(last);
  return parts;
}

/** An answer without error, else its error: final (UploadRefused) or one a later attempt may not meet. */
function checkAnswer<T extends TableAnswer>(result: T): T {
  if (!result.error) return result;
  if (isFinalRefusal(result.status)) throw new UploadRefused(result.status!, result.error.message);
  throw result.error;
}

/**
 * Sends one batch; an update or delete answers the ids of the rows it changed, and the entries
 * whose row it did not change are handed to `unchanged`.
 */
async function sendBatch(
  client: TableClient,
  send: Send,
  table: string,
  op: string,
  batch: CrudEntry[],
  onEntry: (e: CrudEntry) => void,
  unchanged: (e: CrudEntry) => void,
) {
  const check = checkAnswer;
  const changedIds = (result: RowsAnswer) => new Set((result.data ?? []).map((row) => String(row.id)));
  switch (op) {
    case 'PUT':
      onEntry(batch[batch.length - 1]);
      check(await send(client.from(table).upsert(withLinearColumnScan(batch.map(putRecord)))));
      return;
    case 'PATCH':
      for (const entry of batch) {
        onEntry(entry);
        const changed = changedIds(
          check(
            await send(
              client
                .from(table)
                .update(entry.opData ?? {})
                .eq('id', entry.id)
                .select('id'),
            ),
          ),
        );
        if (!changed.has(entry.id)) unchanged(entry);
      }
      return;
    case 'DELETE':
      // The ids go in the request's address, which servers keep to a few kilobytes.
      for (const part of addressParts(batch)) {
        onEntry(part[part.length - 1]);
        const ids = part.map((entry) => entry.id);
        const changed = changedIds(check(await send(client.from(table).delete().in('id', ids).select('id'))));
        for (const entry of part) if (!changed.has(entry.id)) unchanged(entry);
      }
      return;
    default:
      onEntry(batch[0]);
      throw new Error(`Unsupported operation type: ${op}`);
  }
}

export async function uploadData(
  client: TableClient,
  database: UploadSource,
  attempt = 1,
  maxAttempts = DEFAULT_MAX_ATTEMPTS,
  batchSize = DEFAULT_BATCH_SIZE,
  maxBatchBytes = MAX_BATCH_BYTES,
): Promise<void> {
  const transaction = await database.getNextCrudTransaction();
  if (!transaction) {
    console.log('No transactions to upload.');
    return;
  }
  if (transaction.refused !== undefined) {
    console.log('The oldest transaction was refused by the backend and waits to be sent again or discarded.');
    return;
  }
  console.log(`Uploading data (attempt ${attempt}/${maxAttempts}) with batching...`);
  let lastOperation: CrudEntry | null = null;
  // each attempt is a transaction of its own: one given up is rolled back by the backend
  const key = globalThis.crypto.randomUUID();
  const send = inTransaction(key);
  try {
    const unchanged: CrudEntry[] = [];
    let sent = 0;
    database.reportUploadSent?.(0);
    // Each batch is of one table and operation, in the order of their first entries; the next
    // is read from the queue while one is sent.
    for await (const batch of readAhead(transaction.batches(batchSize, maxBatchBytes), 2)) {
      const { table, op } = batch[0];
      await sendBatch(
        client,
        send,
        table,
        op,
        batch,
        (entry) => (lastOperation = entry),
        (entry) => unchanged.push(entry),
      );
      sent += batch.length;
      database.reportUploadSent?.(sent);
    }
    const undone = unchanged.length > 0 ? await undoneChanges(client, send, unchanged) : null;
    if (sent > 0) checkAnswer(await client.rpc(COMMIT_FUNCTION, { transaction: key }));
    if (undone && undone.entries.length > 0) {
      await transaction.takeBack(TAKEN_BACK_MESSAGE, undone.entries, undone.serverRows);
      console.error(`Upload changed nothing on the server for ${undone.entries.length} of ${sent} changes; the server's rows were taken back.`);
      return;
    }
    await transaction.complete();
    console.log('Data upload successful.');
  } catch (error) {
    console.error('Error uploading data in batch:', error, 'Last operation:', lastOperation);
    if (error instanceof UploadRefused) {
      // No retry can change this answer: the researcher decides, and the rows stay as they are.
      await transaction.refuse(error.message);
      console.error(`Upload refused by the backend (${error.status}): ${error.message}. It waits to be sent again or discarded.`);
      return;
    }
    if (attempt < maxAttempts) {
      const delay = 1000 * attempt;
      console.log(`Retrying after ${delay}ms... (attempt ${attempt + 1} of ${maxAttempts})`);
      await wait(delay);
      return uploadData(client, database, attempt + 1, maxAttempts, batchSize, maxBatchBytes);
    }
    console.error(`Max retry attempts (${maxAttempts}) reached. Not discarding transaction, but will not retry again.`);
  }
}

/**
 * Of the updates and deletes that changed no row, those the backend left undone: every such
 * update, and each delete whose row the server still holds (one already gone elsewhere is done).
 */
async function undoneChanges(client: TableClient, send: Send, unchanged: readonly CrudEntry[]): Promise<{ entries: CrudEntry[]; serverRows: RemoteRow[] }> {
  // read within the upload's transaction: its changes as they will be committed
  const serverRows = await readServerRows(client, unchanged, send);
  const held = new Set(serverRows.map((row) => `${row.table}\u0000${row.id}`));
  const entries = unchanged.filter((entry) => entry.op !== 'DELETE' || held.has(`${entry.table}\u0000${entry.id}`));
  return { entries, serverRows };
}

/** The server's current state of the given rows, read through the table interface. */
export async function readServerRows(client: TableClient, crud: readonly RowKey[], send: Send = onItsOwn): Promise<RemoteRow[]> {
  const idsByTable = new Map<string, Set<string>>();
  for (const entry of crud) {
    let ids = idsByTable.get(entry.table);
    if (!ids) idsByTable.set(entry.table, (ids = new Set()));
    ids.add(entry.id);
  }
  const rows: RemoteRow[] = [];
  for (const [table, ids] of idsByTable) {
    for (const batch of chunkArray([...ids], 500)) {
      const { data, error } = await send(client.from(table).select('*').in('id', batch));
      if (error) throw new Error(error.message, { cause: error });
      for (const { id, ...values } of data ?? []) rows.push({ table, id: String(id), data: values });
    }
  }
  return rows;
}
