// SQL that lays out the local store: one table per declared table, the upload queue, the client's
// own state, and the triggers that record every local write in the upload queue.
import type { Schema, SchemaTable } from './schema';

const SQL_TYPES = { text: 'TEXT', integer: 'INTEGER', real: 'REAL' } as const;

export const quoteIdentifier = (name: string): string => `"${name.replace(/"/g, '""')}"`;
export const quoteText = (value: string): string => `'${value.replace(/'/g, "''")}'`;

export const INTERNAL_TABLES_SQL = [
  // Entries are numbered in order of writing: a new entry gets one more than the highest queued.
  `CREATE TABLE IF NOT EXISTS ps_crud (
     id INTEGER PRIMARY KEY,
     tx_id INTEGER NOT NULL,
     tbl TEXT NOT NULL,
     row_id TEXT NOT NULL,
     op TEXT NOT NULL,
     data TEXT)`,
  'CREATE INDEX IF NOT EXISTS ps_crud_row ON ps_crud (tbl, row_id)',
  // The upload reads a transaction's entries table and operation at a time, a page at a time.
  'CREATE INDEX IF NOT EXISTS ps_crud_tx ON ps_crud (tx_id, tbl, op)',
  'CREATE TABLE IF NOT EXISTS ps_kv (key TEXT PRIMARY KEY NOT NULL, value TEXT)',
  // The server's latest state of rows that have a local change waiting for upload (data null: the
  // server has no such row). Applied when the row's last local change is answered.
  `CREATE TABLE IF NOT EXISTS ps_deferred (
     tbl TEXT NOT NULL,
     row_id TEXT NOT NULL,
     data TEXT,
     PRIMARY KEY (tbl, row_id))`,
  // Entries that earlier versions moved out of the upload queue when the backend refused them.
  `CREATE TABLE IF NOT EXISTS ps_refused (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     tx_id INTEGER NOT NULL,
     tbl TEXT NOT NULL,
     row_id TEXT NOT NULL,
     op TEXT NOT NULL,
     data TEXT,
     message TEXT NOT NULL,
     refused_at TEXT NOT NULL)`,
  // What the researcher is told about uploads: a transaction the backend refused ('refused', it
  // waits first in the queue until the researcher sends it again or discards it), and changes
  // the backend did not carry out ('taken_back', the rows took the server's state). `summary` is
  // a JSON list of {table, op, count}.
  `CREATE TABLE IF NOT EXISTS ps_upload_notices (
     id INTEGER PRIMARY KEY AUTOINCREMENT,
     kind TEXT NOT NULL,
     tx_id INTEGER NOT NULL,
     message TEXT NOT NULL,
     summary TEXT NOT NULL,
     noticed_at TEXT NOT NULL)`,
  // Rows of a save under way that arrive before the rows stored ahead of them, kept until their
  // turn within the save's transaction: each entry is a JSON array text of whole rows of `tbl`.
  // The save takes its entries out as it stores them, so the table is empty between saves.
  `CREATE TABLE IF NOT EXISTS ps_held_rows (
     id INTEGER PRIMARY KEY,
     run_id TEXT NOT NULL,
     tbl TEXT NOT NULL,
     rows TEXT NOT NULL)`,
];

export function createTableSql(table: SchemaTable): string {
  const columns = table.columns.map((c) => `${quoteIdentifier(c.name)} ${SQL_TYPES[c.type]}`);
  return `CREATE TABLE IF NOT EXISTS ${quoteIdentifier(table.name)} (id TEXT PRIMARY KEY NOT NULL${columns.map((c) => `, ${c}`).join('')})`;
}

export function addColumnSql(table: SchemaTable, column: SchemaTable['columns'][number]): string {
  return `ALTER TABLE ${quoteIdentifier(table.name)} ADD COLUMN ${quoteIdentifier(column.name)} ${SQL_TYPES[column.type]}`;
}

function triggerName(table: SchemaTable, kind: string): string {
  return quoteIdentifier(`ps_capture_${table.name}_${kind}`);
}

function captureName(table: SchemaTable, kind: string): string {
  return quoteIdentifier(`ps_queue_${table.name}_${kind}`);
}

/** Capture is on unless the connection's session says otherwise (temp.ps_session). */
const CAPTURING = '(SELECT capture FROM ps_session)';

/**
 * The first queued change of a write transaction numbers it (one more than the last number,
 * kept in ps_kv) in temp.ps_txn, which the engine clears when the transaction ends.
 */
const NUMBER_TRANSACTION = `
  INSERT OR REPLACE INTO ps_kv (key, value)
    SELECT 'last_tx', coalesce((SELECT CAST(value AS INTEGER) FROM ps_kv WHERE key = 'last_tx'), 0) + 1
    WHERE NOT EXISTS (SELECT 1 FROM ps_txn);
  INSERT INTO ps_txn (id) SELECT CAST(value AS INTEGER) FROM ps_kv WHERE key = 'last_tx' AND NOT EXISTS (SELECT 1 FROM ps_txn);`;

function queueInsert(table: SchemaTable, op: string, rowId: string, data: string): string {
  return `INSERT INTO ps_crud (tx_id, tbl, row_id, op, data) VALUES ((SELECT id FROM ps_txn), ${quoteText(table.name)}, ${rowId}, '${op}', ${data});`;
}

const NUMBER_TYPES = { integer: 'INTEGER', real: 'REAL' } as const;

/**
 * A value in its column's type: a number column holds what CAST makes of the value (a text that is
 * no number is 0, an integer column holds integers). Text columns get that from their affinity.
 */
function typed(column: SchemaTable['columns'][number], value: string): string {
  return column.type === 'text' ? value : `CAST(${value} AS ${NUMBER_TYPES[column.type]})`;
}

/**
 * A value as JSON text for the upload queue. SQLite writes a real in JSON with 15 significant
 * digits, which changes most measured values; 17 digits give the same double back. A real too
 * large for a finite double (SQLite's infinity) keeps SQLite's own rendering.
 */
function queuedJson(column: SchemaTable['columns'][number], value: string): string {
  const v = typed(column, value);
  if (column.type !== 'real') return `json_quote(${v})`;
  return `CASE WHEN ${v} IS NULL OR abs(${v}) > 1.7976931348623157e308 THEN json_quote(${v}) ELSE printf('%!.17g', ${v}) END`;
}

/**
 * A value as an argument of json_object for the upload queue: texts and integers as they are
 * (json_object quotes a text itself), a real as its JSON text. Each value of a captured row goes
 * through this, so it spares the texts and integers a JSON text that is made only to be parsed
 * again.
 */
function queuedValue(column: SchemaTable['columns'][number], value: string): string {
  return column.type === 'real' ? `json(${queuedJson(column, value)})` : typed(column, value);
}

/** Whether a row's number columns (read with `prefix`) hold a value not of their type, and the assignments that give them it. */
function typedColumns(numbers: SchemaTable['columns'], prefix: string): { wrong: string; set: string } {
  return {
    wrong: numbers.map((c) => `typeof(${prefix}${quoteIdentifier(c.name)}) NOT IN ('${c.type}', 'null')`).join(' OR '),
    set: numbers.map((c) => `${quoteIdentifier(c.name)} = ${typed(c, quoteIdentifier(c.name))}`).join(', '),
  };
}

/**
 * Triggers that give a written row's number columns their type when a value is not of it (the
 * common row passes the test and is not written again).
 */
function normaliseTriggersSql(table: SchemaTable): string[] {
  const name = quoteIdentifier(table.name);
  const numbers = table.columns.filter((c) => c.type !== 'text');
  const statements = ['normalise_insert', 'normalise_update'].map((kind) => `DROP TRIGGER IF EXISTS ${triggerName(table, kind)}`);
  if (numbers.length === 0) return statements;
  const { wrong, set } = typedColumns(numbers, 'NEW.');
  for (const [kind, event] of [
    ['normalise_insert', 'INSERT'],
    ['normalise_update', 'UPDATE'],
  ]) {
    statements.push(
      `CREATE TRIGGER ${triggerName(table, kind)} AFTER ${event} ON ${name} WHEN ${wrong} BEGIN
         UPDATE ${name} SET ${set} WHERE rowid = NEW.rowid;
       END`,
    );
  }
  return statements;
}

/**
 * The stored triggers of one table, dropped and made again when the layout changes: those that
 * give number columns their type, and the removal of the stored capture triggers of earlier
 * layouts. A trigger added here needs its work in untriggeredInsertSql too, which does it for the
 * statements that run without the triggers.
 */
export function storedTriggersSql(table: SchemaTable): string[] {
  const old = ['insert', 'update', 'rekey', 'delete'].map((kind) => `DROP TRIGGER IF EXISTS ${triggerName(table, kind)}`);
  return [...old, ...normaliseTriggersSql(table)];
}

/** A table's column values of the row `row` as the upload queue holds them (a JSON object). */
function queuedRow(table: SchemaTable, row: string): string {
  return `json_object(${table.columns.map((c) => `${quoteText(c.name)}, ${queuedValue(c, `${row}.${quoteIdentifier(c.name)}`)}`).join(', ')})`;
}

/**
 * The capture triggers of one table: temporary triggers of the connection, made at every opening,
 * so that they read the connection's session in memory without a call out of the engine per row.
 */
function captureTriggers(table: SchemaTable): { kind: string; drop: string; create: string }[] {
  const name = `main.${quoteIdentifier(table.name)}`;
  const cols = table.columns.map((c) => ({ key: quoteText(c.name), ref: quoteIdentifier(c.name), column: c }));
  const fullRow = queuedRow(table, 'NEW');
  const trigger = (kind: string, sql: string) => ({ kind, drop: `DROP TRIGGER IF EXISTS temp.${captureName(table, kind)}`, create: sql });
  // An entry that only names its row (a PUT without values, see untriggeredInsertSql) is given
  // the row's values before the row changes, is replaced or goes, so it uploads what it named.
  const keep = `UPDATE ps_crud SET data = ${queuedRow(table, 'OLD')} WHERE tbl = ${quoteText(table.name)} AND row_id = OLD.id AND op = 'PUT' AND data IS NULL;`;
  const keepReplaced = `UPDATE ps_crud SET data = (SELECT ${queuedRow(table, 'r')} FROM ${name} AS r WHERE r.id = NEW.id)
       WHERE tbl = ${quoteText(table.name)} AND row_id = NEW.id AND op = 'PUT' AND data IS NULL;`;
  const triggers = [
    trigger('keep_update', `CREATE TEMP TRIGGER IF NOT EXISTS ${captureName(table, 'keep_update')} BEFORE UPDATE ON ${name} BEGIN ${keep} END`),
    trigger('keep_delete', `CREATE TEMP TRIGGER IF NOT EXISTS ${captureName(table, 'keep_delete')} BEFORE DELETE ON ${name} BEGIN ${keep} END`),
    trigger('keep_replace', `CREATE TEMP TRIGGER IF NOT EXISTS ${captureName(table, 'keep_replace')} BEFORE INSERT ON ${name} BEGIN ${keepReplaced} END`),
    trigger(
      'insert',
      `CREATE TEMP TRIGGER IF NOT EXISTS ${captureName(table, 'insert')} AFTER INSERT ON ${name} WHEN ${CAPTURING} BEGIN
       ${NUMBER_TRANSACTION}
       ${queueInsert(table, 'PUT', 'NEW.id', fullRow)}
     END`,
    ),
    trigger(
      'delete',
      `CREATE TEMP TRIGGER IF NOT EXISTS ${captureName(table, 'delete')} AFTER DELETE ON ${name} WHEN ${CAPTURING} BEGIN
       ${NUMBER_TRANSACTION}
       ${queueInsert(table, 'DELETE', 'OLD.id', 'NULL')}
     END`,
    ),
    // A changed id is the old row gone and a new one written.
    trigger(
      'rekey',
      `CREATE TEMP TRIGGER IF NOT EXISTS ${captureName(table, 'rekey')} AFTER UPDATE ON ${name} WHEN ${CAPTURING} AND NEW.id IS NOT OLD.id BEGIN
       ${NUMBER_TRANSACTION}
       ${queueInsert(table, 'DELETE', 'OLD.id', 'NULL')}
       ${queueInsert(table, 'PUT', 'NEW.id', fullRow)}
     END`,
    ),
  ];
  if (cols.length > 0) {
    const changed = cols.map((c) => `NEW.${c.ref} IS NOT OLD.${c.ref}`);
    const changedColumns = cols
      .map((c) => `SELECT ${c.key} AS k, ${queuedJson(c.column, `NEW.${c.ref}`)} AS v WHERE NEW.${c.ref} IS NOT OLD.${c.ref}`)
      .join(' UNION ALL ');
    triggers.push(
      trigger(
        'update',
        `CREATE TEMP TRIGGER IF NOT EXISTS ${captureName(table, 'update')} AFTER UPDATE ON ${name}
       WHEN ${CAPTURING} AND NEW.id IS OLD.id AND (${changed.join(' OR ')}) BEGIN
         ${NUMBER_TRANSACTION}
         ${queueInsert(table, 'PATCH', 'NEW.id', `(SELECT json_group_object(k, json(v)) FROM (${changedColumns}))`)}
       END`,
      ),
    );
  }
  return triggers;
}

export const captureTriggersSql = (table: SchemaTable): string[] => captureTriggers(table).map((t) => t.create);

/**
 * The capture triggers of `table` that fire when a row is deleted. While a table has none, a
 * DELETE without a WHERE clears it at once instead of row by row (see erasure.ts).
 */
export const deleteCaptureTriggers = (table: SchemaTable): { drop: string; create: string }[] =>
  captureTriggers(table).filter((t) => t.kind === 'keep_delete' || t.kind === 'delete');

/**
 * The values of the rows that entries of `table` only name (see untriggeredInsertSql), as the
 * upload queue would hold them, by entry: an entry given its values meanwhile keeps those. The
 * parameter is a JSON list of entry ids. It reads the upload queue, so it is never answered in
 * the middle of a save.
 */
export function namedRowsSql(table: SchemaTable): string {
  return `SELECT c.id AS entry, coalesce(c.data, (SELECT ${queuedRow(table, 'r')} FROM main.${quoteIdentifier(table.name)} AS r WHERE r.id = c.row_id)) AS data
    FROM ps_crud AS c WHERE c.id IN (SELECT value FROM json_each(?)) AND c.tbl = ${quoteText(table.name)}`;
}

/**
 * What a statement that writes new rows into `table` needs to run without the table's triggers
 * (see ExecuteOptions.withoutTriggers): the query of the table's largest rowid, the connection's
 * capture triggers of the table, and what the triggers would have done for all new rows at once,
 * each statement taking the largest rowid before the statement: `normalise` gives number columns their type; `queue` numbers the
 * transaction as the trigger does and queues the rows for upload in the order they were written,
 * each entry a PUT that only names its row: the upload reads the row's values (namedRowsSql), and
 * the row's values go into the entry before a later write changes the row (captureTriggers). The
 * statement must not replace a row that a queued entry names: the triggers that would keep its
 * values are off while it runs (a plain insert fails on such a row; downloaded rows leave rows
 * with changes waiting alone).
 */
export function untriggeredInsertSql(table: SchemaTable): { before: string; sessionTriggers: { drop: string; create: string }[]; normalise: string; queue: string } {
  const name = `main.${quoteIdentifier(table.name)}`;
  const numbers = table.columns.filter((c) => c.type !== 'text');
  const { wrong, set } = typedColumns(numbers, '');
  return {
    before: `SELECT coalesce(max(rowid), 0) AS last FROM ${name}`,
    sessionTriggers: captureTriggers(table),
    normalise: numbers.length === 0 ? '' : `UPDATE ${name} SET ${set} WHERE rowid > ? AND (${wrong});`,
    queue: `${NUMBER_TRANSACTION}
      INSERT INTO ps_crud (tx_id, tbl, row_id, op, data)
        SELECT (SELECT id FROM ps_txn), ${quoteText(table.name)}, r.id, 'PUT', NULL FROM ${name} AS r WHERE r.rowid > ? ORDER BY r.rowid;`,
  };
}

export function tableSetupSql(schema: Schema): string[] {
  return [...INTERNAL_TABLES_SQL, ...schema.tables.map(createTableSql)];
}
