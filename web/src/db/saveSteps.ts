// A save of many statements commits in steps when small writes wait for it: the step's commit
// lets them go, and the save goes on in a new transaction under the same upload number. A save
// that has committed a step is open until its last commit: the first step writes a mark of it in
// ps_kv, the last one removes it. Should the save fail, or the page be cut off before its end,
// the rows its steps stored are removed again (here, or at the next opening), with their entries
// in the upload queue, which names every row the save wrote, and the rows it held for their turn:
// the save is whole or not at all.
import type { SqlValue } from './engine/types';
import { quoteIdentifier } from './localSchemaSql';

interface Executor {
  execute(sql: string, params?: readonly SqlValue[]): Promise<{ rows: Record<string, SqlValue>[] }>;
}

const MARK = 'open_save:';

export const openSaveKey = (transactionId: number) => `${MARK}${transactionId}`;

/** The upload numbers of the saves left open. */
export async function openSaves(db: Executor): Promise<number[]> {
  const { rows } = await db.execute(`SELECT CAST(substr(key, ${MARK.length + 1}) AS INTEGER) AS id FROM ps_kv WHERE key LIKE '${MARK}%'`);
  return rows.map((row) => Number(row.id));
}

/**
 * Inside a transaction of the caller, with capture off: removes the rows of open save
 * `transactionId`, its entries in the upload queue and its mark.
 */
export async function undoOpenSave(db: Executor, tables: readonly string[], transactionId: number): Promise<void> {
  for (const table of tables) {
    await db.execute(`DELETE FROM ${quoteIdentifier(table)} WHERE id IN (SELECT row_id FROM ps_crud WHERE tx_id = ? AND tbl = ?)`, [transactionId, table]);
  }
  await db.execute('DELETE FROM ps_crud WHERE tx_id = ?', [transactionId]);
  // rows held for their turn live only inside a save, and one save runs at a time: all are its own
  await db.execute('DELETE FROM ps_held_rows');
  await db.execute('DELETE FROM ps_kv WHERE key = ?', [openSaveKey(transactionId)]);
}

/** What a save in steps does with the database it holds. */
export interface StepsDatabase {
  /** Runs one statement of the save's connection, its changes queued for upload. */
  run(sql: string, params?: readonly SqlValue[]): Promise<{ rows: Record<string, SqlValue>[] }>;
  /** Lets the storage catch up before a commit, where the connection can. */
  flush(): Promise<void>;
  /** Removes open save `transactionId` in a transaction of its own (see undoOpenSave). */
  undo(transactionId: number): Promise<void>;
}

/**
 * The steps of one save: small writes handed over while it runs go at the end of the statement
 * under way (or at once while the save waits for its next part), after a commit of a step.
 */
export class SaveSteps {
  private readonly writes: (() => Promise<void>)[] = [];
  /** The save's upload number, once a step of it has been committed. */
  private open: number | null = null;
  private failure: unknown = null;

  constructor(private readonly db: StepsDatabase) {}

  /** Takes a write to make in the save's next step; `inTurn` queues the step behind the statement under way. */
  take(write: () => Promise<void>, inTurn: (task: () => Promise<void>) => Promise<void>): void {
    this.writes.push(write);
    // a step that failed fails the save at its next statement
    void inTurn(() => this.step()).catch((failure: unknown) => (this.failure ??= failure));
  }

  /** Throws the failure of a step, before the save's next statement and before its commit. */
  check(): void {
    if (this.failure !== null) throw this.failure;
  }

  private async step(): Promise<void> {
    if (this.writes.length === 0 || this.failure !== null) return;
    const [numbered] = (await this.db.run('SELECT id FROM temp.ps_txn')).rows;
    const id = numbered === undefined ? null : Number(numbered.id);
    if (id !== null && this.open === null) {
      await this.db.run("INSERT OR REPLACE INTO ps_kv (key, value) VALUES (?, '1')", [openSaveKey(id)]);
      this.open = id;
    }
    await this.db.flush();
    await this.db.run('COMMIT');
    await this.db.run('DELETE FROM temp.ps_txn');
    await this.drain();
    await this.db.run('BEGIN');
    // the save's next rows are queued under its number, not under one of their own
    if (id !== null) await this.db.run('INSERT INTO temp.ps_txn (id) VALUES (?)', [id]);
  }

  /** Makes the writes handed over and not yet made, each in its own transaction. */
  async drain(): Promise<void> {
    for (let write = this.writes.shift(); write; write = this.writes.shift()) await write();
  }

  /** Inside the save's last step, before its commit: the save is no longer open. */
  async close(tx: Executor): Promise<void> {
    if (this.open !== null) await tx.execute('DELETE FROM ps_kv WHERE key = ?', [openSaveKey(this.open)]);
  }

  /** After the save failed and its last step was rolled back: what its steps committed goes. */
  async undo(): Promise<void> {
    if (this.open !== null) await this.db.undo(this.open);
  }
}
