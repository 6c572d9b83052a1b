// Stores a whole list of row objects in one table with one statement: the list goes to the engine
// as one JSON text, which jsonb_each expands inside the database, so a million rows cost one call
// and one message to the database worker instead of a million. A list that is still the reply's
// text (JsonRowList) goes as its parts' bytes, the same statement once per part; rows held in the
// database (HeldRowList) go from there, one statement per entry, each entry let go once stored.
import type { SqlExecutor } from './sqlExecutor';
import { JsonRowList } from './jsonRowList';
import { utf8Length } from './utf8Length';
import { dropHeldEntry, HeldRowList, heldInsertSql, nextHeldEntry } from './heldRows';

/** A column read from a row key of another name (the cast tables' `timestamp` from `tstamp`). */
const KEY_OF_COLUMN: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  raw_ctd_rbr_data_values: { timestamp: 'tstamp' },
  processed_ctd_rbr_data_values: { timestamp: 'tstamp' },
};

/** The statement for `table` and `columns`; both are fixed names of the page, never user input. */
export function bulkInsertSql(table: string, columns: readonly string[]): { sql: string; mappings: string } {
  const renamed = KEY_OF_COLUMN[table] ?? {};
  const mappings = columns.map((c) => `e.value ->> '${renamed[c] ?? c}' AS ${c}`).join(', ');
  const list = columns.join(', ');
  // jsonb_each reads the text once and gives each row as its binary form, which every column's
  // ->> walks without parsing; json_each gives each row as text, parsed again for every column.
  const sql = `WITH data AS (SELECT ${mappings} FROM jsonb_each(?) AS e) INSERT INTO ${table} (${list}) SELECT ${list} FROM data`;
  return { sql, mappings };
}

/**
 * Inserts `rows` into `table`, each column from the row key of its name (a missing key gives null).
 * An empty list touches nothing. Fails with the serialisation or the database error; the parts of
 * a JsonRowList are separate statements, so a caller that needs all or none runs it in a
 * transaction (the processing flows do). `onStored` is told the rows stored so far after each
 * statement.
 */
export async function bulkInsertJSON1(
  database: SqlExecutor,
  table: string,
  columns: readonly string[],
  rows: readonly object[] | JsonRowList | HeldRowList,
  onStored?: (rows: number) => void,
): Promise<void> {
  const count = rows instanceof JsonRowList || rows instanceof HeldRowList ? rows.count : rows.length;
  if (count === 0) {
    console.info(`bulkInsertJSON1: No data provided for table '${table}'. Skipping insertion.`);
    return;
  }
  console.info(`bulkInsertJSON1: Starting bulk insert into table '${table}'. Number of records: ${count}`);
  let json: string | JsonRowList | HeldRowList;
  try {
    json = rows instanceof JsonRowList || rows instanceof HeldRowList ? rows : JSON.stringify(rows);
  } catch (error) {
    console.error(`bulkInsertJSON1: Failed to serialize data to JSON for table '${table}'. Error:`, error);
    throw error;
  }
  const size = typeof json === 'string' ? utf8Length(json) : json.byteLength;
  console.debug(`bulkInsertJSON1: Serialized data to JSON. Size: ${size} bytes.`);
  const { sql, mappings } = bulkInsertSql(table, columns);
  console.debug(`bulkInsertJSON1: Column mappings: ${mappings}`);
  console.debug(`bulkInsertJSON1: Constructed SQL query: ${sql}`);
  const started = performance.now();
  console.debug(`bulkInsertJSON1: Executing SQL query for table '${table}' with JSON data.`);
  try {
    let stored = 0;
    if (json instanceof HeldRowList) {
      const held = heldInsertSql(table, columns, mappings);
      for (let id = await nextHeldEntry(database, json); id !== null; id = await nextHeldEntry(database, json)) {
        stored += (await database.execute(held, [id], { insertsInto: table })).rowsAffected;
        await dropHeldEntry(database, id);
        onStored?.(stored);
      }
    }
    const parts = typeof json === 'string' ? [json] : json instanceof JsonRowList ? json.parts() : [];
    for (const part of parts) {
      stored += (await database.execute(sql, [typeof part === 'string' ? part : { utf8: part }], { insertsInto: table })).rowsAffected;
      onStored?.(stored);
    }
  } catch (error) {
    console.error(`bulkInsertJSON1: Failed to execute bulk insert for table '${table}'. Error:`, error);
    throw error;
  }
  const elapsed = Math.round(performance.now() - started);
  console.info(`bulkInsertJSON1: Successfully inserted ${count} records into '${table}' in ${elapsed}ms.`);
}
