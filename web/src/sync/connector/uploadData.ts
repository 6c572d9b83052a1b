// Uploads the oldest waiting transaction through the backend's table interface, in batches, with
// up to `maxAttempts` attempts; a transaction that cannot be sent stays queued, and one that the
// backend refuses for good is kept among the refused uploads.
import type { CrudEntry, CrudTransaction, RemoteRow } from '../../db/crud';
import { chunkArray, groupCrudOperations } from './grouping';

interface TableError {
  message: string;
}

/** A table request's answer: `status` is the HTTP status, 0 when no answer came. */
type TableAnswer = { error: TableError | null; status?: number };

/** The part of the backend client's table interface that uploads use. */
export interface TableClient {
  from(table: string): {
    upsert(records: Record<string, unknown>[]): PromiseLike<TableAnswer>;
    update(values: Record<string, unknown>): { eq(column: string, value: string): PromiseLike<TableAnswer> };
    delete(): { in(column: string, values: string[]): PromiseLike<TableAnswer> };
    select(columns: string): { in(column: string, values: string[]): PromiseLike<TableAnswer & { data: Record<string, unknown>[] | null }> };
  };
}

export interface UploadSource {
  getNextCrudTransaction(): Promise<Pick<CrudTransaction, 'crud' | 'complete' | 'refuse'> | null>;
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

/**
 * A 4xx answer is final, except those that a later attempt can change: an expired or missing
 * token (401), a timeout (408) and a rate limit (429). No answer at all, and 5xx, are retried.
 */
export function isFinalRefusal(status: number | undefined): boolean {
  return status !== undefined && status >= 400 && status < 500 && status !== 401 && status !== 408 && status !== 429;
}

export const DEFAULT_MAX_ATTEMPTS = 10;
export const DEFAULT_BATCH_SIZE = 10_000;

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

async function sendBatch(client: TableClient, table: string, op: string, batch: CrudEntry[], onEntry: (e: CrudEntry) => void) {
  const check = (result: TableAnswer) => {
    if (!result.error) return;
    if (isFinalRefusal(result.status)) throw new UploadRefused(result.status!, result.error.message);
    throw result.error;
  };
  switch (op) {
    case 'PUT':
      onEntry(batch[batch.length - 1]);
      check(await client.from(table).upsert(withLinearColumnScan(batch.map((entry) => ({ ...entry.opData, id: entry.id })))));
      return;
    case 'PATCH':
      for (const entry of batch) {
        onEntry(entry);
        check(await client.from(table).update(entry.opData ?? {}).eq('id', entry.id));
      }
      return;
    case 'DELETE':
      onEntry(batch[batch.length - 1]);
      check(await client.from(table).delete().in('id', batch.map((entry) => entry.id)));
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
): Promise<void> {
  const transaction = await database.getNextCrudTransaction();
  if (!transaction) {
    console.log('No transactions to upload.');
    return;
  }
  console.log(`Uploading data (attempt ${attempt}/${maxAttempts}) with batching...`);
  let lastOperation: CrudEntry | null = null;
  try {
    for (const entries of groupCrudOperations(transaction.crud).values()) {
      const { table, op } = entries[0];
      for (const batch of chunkArray(entries, batchSize)) {
        await sendBatch(client, table, op, batch, (entry) => (lastOperation = entry));
      }
    }
    await transaction.complete();
    console.log('Data upload successful.');
  } catch (error) {
    console.error('Error uploading data in batch:', error, 'Last operation:', lastOperation);
    if (error instanceof UploadRefused) {
      // No retry can change this answer: keep the transaction aside and go on with the next.
      const serverRows = await readServerRows(client, transaction.crud).catch((readError: unknown) => readError);
      if (Array.isArray(serverRows)) {
        await transaction.refuse(error.message, serverRows);
        console.error(`Upload refused by the backend (${error.status}) and kept among the refused uploads: ${error.message}`);
        return;
      }
      console.error('Could not read the rows of a refused upload back:', serverRows);
    }
    if (attempt < maxAttempts) {
      const delay = 1000 * attempt;
      console.log(`Retrying after ${delay}ms... (attempt ${attempt + 1} of ${maxAttempts})`);
      await wait(delay);
      return uploadData(client, database, attempt + 1, maxAttempts, batchSize);
    }
    console.error(`Max retry attempts (${maxAttempts}) reached. Not discarding transaction, but will not retry again.`);
  }
}

/** The server's current state of every row a transaction touches, read through the table interface. */
async function readServerRows(client: TableClient, crud: readonly CrudEntry[]): Promise<RemoteRow[]> {
  const idsByTable = new Map<string, Set<string>>();
  for (const entry of crud) {
    let ids = idsByTable.get(entry.table);
    if (!ids) idsByTable.set(entry.table, (ids = new Set()));
    ids.add(entry.id);
  }
  const rows: RemoteRow[] = [];
  for (const [table, ids] of idsByTable) {
    for (const batch of chunkArray([...ids], 500)) {
      const { data, error } = await client.from(table).select('*').in('id', batch);
      if (error) throw new Error(error.message, { cause: error });
      for (const { id, ...values } of data ?? []) rows.push({ table, id: String(id), data: values });
    }
  }
  return rows;
}
