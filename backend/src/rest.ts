// The table interface the backend client uses: insert and upsert of records, update and delete
// by filters, select with equality filters, and the function get_ps_servers. Every request runs as
// the caller under row-level security; names are checked against the table declarations.
import { isUtf8 } from 'node:buffer';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type pg from 'pg';
import { asUser } from './db.ts';
import { ident } from './ddl.ts';
import { HttpError, KiB, MiB, readJson, sendEmpty, sendJson } from './http.ts';
import { readBody } from './requestBody.ts';
import { columnsOf, findTable, keyOf, mayEverWrite, writersOf, type TableDeclaration } from './tables.ts';
import { SessionEnded, callerOf } from './sessions.ts';
import type { Claims, Tokens } from './tokens.ts';
import { treeRefusal } from './treeRules.ts';
import { COMMIT_FUNCTION, STAGING_HEADER, UploadStaging } from './uploadStaging.ts';

const FUNCTIONS = new Set(['get_ps_servers']);
const RESERVED_PARAMS = new Set(['select', 'columns', 'on_conflict', 'order', 'limit', 'offset']);
// Bodies: an upload batch may be large (long sequencing reads). The upload cuts its batches at
// 32 MiB, sending a record larger than that alone, so the limit leaves room for a full batch
// and one more long record; a function call sends no more than a few fields.
const TABLE_BODY_LIMIT = 64 * MiB;
const SMALL_BODY_LIMIT = 64 * KiB;

const notRecords = () => restError(400, 'PGRST102', 'Every record must be a JSON object');

/** A request body as JSON in PostgreSQL, from its text as parameter $1. */
const BODY_DOCUMENT = '$1::json';

/**
 * A body's text as it goes to PostgreSQL: as text, which the driver copies as it is (bytes it
 * would write out as hexadecimal, twice their size, on the thread that answers everyone).
 */
function bodyText(body: Buffer): string {
  if (!isUtf8(body)) throw new HttpError(400, { message: 'The request body is not JSON' });
  return body.toString('utf8');
}

/** The failure of a body that is no JSON (or no UTF-8) as the client is told it; any other failure as it is. */
function notJson(error: unknown): unknown {
  const code = (error as { code?: string })?.code;
  return code === '22P02' || code === '22021' ? new HttpError(400, { message: 'The request body is not JSON' }) : error;
}

/**
 * The keys of a batch's records in the order they first appear, read by PostgreSQL from the
 * body's bytes; a batch that holds anything but records is refused.
 */
async function recordKeys(client: pg.PoolClient, body: string): Promise<string[]> {
  const { rows } = await client.query<{ records: boolean; keys: string[] }>(
    `WITH doc AS (SELECT ${BODY_DOCUMENT} AS j),
          record AS (SELECT e, n FROM doc, json_array_elements(CASE json_typeof(doc.j) WHEN 'array' THEN doc.j ELSE json_build_array(doc.j) END)
                                             WITH ORDINALITY AS r(e, n))
     SELECT coalesce(bool_and(json_typeof(e) = 'object'), true) AS records,
            ARRAY(SELECT k FROM record, json_object_keys(CASE json_typeof(e) WHEN 'object' THEN e ELSE '{}' END) WITH ORDINALITY AS o(k, kn)
                   GROUP BY k ORDER BY min(ARRAY[n, kn])) AS keys
       FROM record`,
    [body],
  );
  if (!rows[0].records) throw notRecords();
  return rows[0].keys;
}

const restError = (status: number, code: string, message: string) => new HttpError(status, { code, message, details: null, hint: null });

/** Turns a database failure into the answer the backend client expects. */
export function describeDatabaseError(error: unknown, signedIn: boolean): HttpError {
  const e = error as { code?: string; message?: string; detail?: string; hint?: string };
  const tree = treeRefusal(error);
  if (tree) return tree;
  if (!e?.code) return restError(500, 'PGRST000', e?.message ?? String(error));
  // Refused access, a duplicate key or a row still referred to, and every other error of the
  // request's data (classes 22 and 23) or of the statement: the last all answer 400. A deadlock
  // or a serialisation failure (class 40) is the moment's, not the request's: try again.
  const status = e.code === '42501' ? (signedIn ? 403 : 401) : e.code === '23505' || e.code === '23503' ? 409 : e.code.startsWith('40') ? 503 : 400;
  return new HttpError(status, { code: e.code, message: e.message, details: e.detail ?? null, hint: e.hint ?? null });
}

function checkColumns(table: TableDeclaration, names: Iterable<string>): string[] {
  const known = columnsOf(table);
  const list = [...names];
  for (const name of list) {
    if (!Object.prototype.hasOwnProperty.call(known, name)) {
      throw restError(400, 'PGRST204', `Could not find the '${name}' column of '${table.name}' in the schema cache`);
    }
  }
  return list;
}

function parseColumnsParam(value: string | null): string[] | null {
  if (!value) return null;
  return value.split(',').map((c) => c.trim().replace(/^"(.*)"$/, '$1'));
}

/** The values of an `in.(...)` list: separated by commas, a double-quoted value may hold commas, `\\` escapes. */
function parseList(text: string, column: string): string[] {
  const values: string[] = [];
  let i = 0;
  if (text.trim() === '') return values;
  for (;;) {
    while (text[i] === ' ') i++;
    let value = '';
    if (text[i] === '"') {
      i++;
      while (i < text.length && text[i] !== '"') {
        if (text[i] === '\\' && i + 1 < text.length) i++;
        value += text[i++];
      }
      if (text[i] !== '"') throw restError(400, 'PGRST100', `Unterminated quoted value in the "in" filter on ${column}`);
      i++;
      while (text[i] === ' ') i++;
    } else {
      const end = text.indexOf(',', i);
      value = (end < 0 ? text.slice(i) : text.slice(i, end)).trim();
      i = end < 0 ? text.length : end;
    }
    values.push(value);
    if (i >= text.length) return values;
    if (text[i] !== ',') throw restError(400, 'PGRST100', `Malformed "in" filter on ${column}`);
    i++;
  }
}

/** `order=a.desc,b.asc.nullslast`; columns are checked against the table. */
function parseOrder(table: TableDeclaration, value: string | null): string {
  if (!value) return '';
  const terms = value.split(',').map((term) => {
    const [column, ...modifiers] = term.trim().split('.');
    checkColumns(table, [column]);
    let sql = ident(column);
    for (const modifier of modifiers) {
      if (modifier === 'asc' || modifier === 'desc') sql += ` ${modifier.toUpperCase()}`;
      else if (modifier === 'nullsfirst' || modifier === 'nullslast') sql += ` NULLS ${modifier.slice(5).toUpperCase()}`;
      else throw restError(400, 'PGRST100', `Unsupported order "${term}"`);
    }
    return sql;
  });
  return ` ORDER BY ${terms.join(', ')}`;
}

function count(url: URL, name: 'limit' | 'offset'): bigint | null {
  const value = url.searchParams.get(name);
  if (value === null) return null;
  if (!/^\d+$/.test(value)) throw restError(400, 'PGRST100', `The ${name} must be a whole number, not "${value}"`);
  return BigInt(value);
}

interface Where {
  sql: string;
  params: unknown[];
}

/**
 * Filters `column=eq.value`, `column=gt.value`, `column=in.(a,b)` and `column=is.null`, joined by
 * AND. `gt` compares in the column's own type and order, so a read can go on after the last row
 * of an answer ordered by that column.
 */
function parseFilters(table: TableDeclaration, url: URL, firstParam: number): Where {
  const clauses: string[] = [];
  const params: unknown[] = [];
  for (const [column, expression] of url.searchParams) {
    if (RESERVED_PARAMS.has(column)) continue;
    checkColumns(table, [column]);
    const dot = expression.indexOf('.');
    const op = dot < 0 ? expression : expression.slice(0, dot);
    const operand = dot < 0 ? '' : expression.slice(dot + 1);
    const col = ident(column);
    if (op === 'eq') {
      params.push(operand);
      clauses.push(`${col}::text = $${firstParam + params.length - 1}`);
    } else if (op === 'gt') {
      params.push(operand);
      clauses.push(`${col} > $${firstParam + params.length - 1}`);
    } else if (op === 'in') {
      const match = /^\((.*)\)$/.exec(operand);
      if (!match) throw restError(400, 'PGRST100', `Malformed "in" filter on ${column}`);
      params.push(parseList(match[1], column));
      clauses.push(`${col}::text = ANY($${firstParam + params.length - 1}::text[])`);
    } else if (op === 'is' && operand === 'null') {
      clauses.push(`${col} IS NULL`);
    } else {
      throw restError(400, 'PGRST100', `Unsupported filter "${expression}" on ${column}`);
    }
  }
  return { sql: clauses.length ? `WHERE ${clauses.join(' AND ')}` : '', params };
}

/**
 * Refuses a write the caller may make to no row of the table, before its body is read, with the
 * answer the database would give.
 */
function checkWriteRight(table: TableDeclaration, claims: Claims | null, operation: 'insert' | 'update'): void {
  const denied = `permission denied for table ${table.name}`;
  if (claims?.role !== 'authenticated') throw restError(401, '42501', denied);
  const role = typeof claims.user_role === 'string' ? claims.user_role : null;
  if (mayEverWrite(table, role, operation)) return;
  throw restError(403, '42501', writersOf(table) === 'seeding' ? denied : `new row violates row-level security policy for table "${table.name}"`);
}

/**
 * The columns an upsert's conflicts are found on. A record names its row by id, and the row of
 * that id is the one in the writer's organisation: a row of an organisation is keyed by both.
 */
function conflictTarget(table: TableDeclaration, asked: string[]): readonly string[] {
  return asked.length === 1 && asked[0] === 'id' ? keyOf(table) : asked;
}

function prefers(req: IncomingMessage): Set<string> {
  return new Set(
    String(req.headers.prefer ?? '')
      .split(',')
      .map((p) => p.trim())
      .filter(Boolean),
  );
}

export class RestService {
  readonly staging: UploadStaging;

  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly maxRows = 1000,
    uploadIdleMs?: number,
  ) {
    this.staging = new UploadStaging(pool, uploadIdleMs);
  }

  /** Runs a request's work as the caller: in its upload transaction when it names one, else on its own. */
  private runAs<T>(req: IncomingMessage, claims: Claims | null, work: (client: pg.PoolClient) => Promise<T>): Promise<T> {
    const key = UploadStaging.keyOf(req.headers[STAGING_HEADER]);
    return key ? this.staging.run(key, claims, work) : asUser(this.pool, claims, work);
  }

  private async caller(req: IncomingMessage): Promise<Claims | null> {
    const caller = await callerOf(this.pool, this.tokens, req.headers.authorization);
    // A token that is a JWT but does not verify is refused; the public key stands for anonymous.
    if ('invalid' in caller) {
      if (caller.invalid === 'session') throw new SessionEnded();
      throw restError(401, 'PGRST301', 'JWT expired or invalid');
    }
    return 'claims' in caller ? caller.claims : null;
  }

  async handle(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const key = UploadStaging.keyOf(req.headers[STAGING_HEADER]);
    const release = key ? this.staging.hold(key) : () => undefined;
    try {
      return await this.answer(req, res, url);
    } finally {
      release();
    }
  }

  private async answer(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const claims = await this.caller(req);
    const signedIn = claims?.role === 'authenticated';
    const path = url.pathname.replace(/^\/rest\/v1\//, '');
    try {
      if (path.startsWith('rpc/')) return await this.rpc(req, res, path.slice(4), claims);
      const table = findTable(path);
      if (!table) throw restError(404, '42P01', `relation "public.${path}" does not exist`);
      switch (req.method) {
        case 'GET':
        case 'HEAD':
          return await this.select(req, res, url, table, claims);
        case 'POST':
          return await this.insert(req, res, url, table, claims);
        case 'PATCH':
          return await this.update(req, res, url, table, claims);
        case 'DELETE':
          return await this.remove(req, res, url, table, claims);
        default:
          throw restError(405, 'PGRST117', `Unsupported method ${req.method}`);
      }
    } catch (error) {
      if (error instanceof HttpError) throw error;
      throw describeDatabaseError(error, signedIn);
    }
  }

  private async rpc(req: IncomingMessage, res: ServerResponse, name: string, claims: Claims | null): Promise<void> {
    if (name === COMMIT_FUNCTION) {
      const body = (await readJson(req, SMALL_BODY_LIMIT)) as { transaction?: unknown } | null;
      const key = UploadStaging.keyOf(typeof body?.transaction === 'string' ? body.transaction : '');
      await this.staging.commit(key!, claims);
      return sendJson(res, 200, null);
    }
    if (!FUNCTIONS.has(name)) throw restError(404, 'PGRST202', `Could not find the function public.${name} in the schema cache`);
    await readJson(req, SMALL_BODY_LIMIT);
    const rows = await asUser(this.pool, claims, async (client) => (await client.query(`SELECT ${ident(name)}() AS result`)).rows);
    sendJson(res, 200, rows[0].result);
  }

  private selectList(table: TableDeclaration, url: URL): string {
    const select = url.searchParams.get('select');
    if (!select || select.trim() === '*') return '*';
    return checkColumns(
      table,
      select.split(',').map((c) => c.trim()),
    )
      .map(ident)
      .join(', ');
  }

  /** The RETURNING clause of an update or delete: the columns of `select=` (all without one), when a representation is asked for. */
  private returning(req: IncomingMessage, url: URL, table: TableDeclaration): string {
    return prefers(req).has('return=representation') ? `RETURNING ${this.selectList(table, url)}` : '';
  }

  private async select(req: IncomingMessage, res: ServerResponse, url: URL, table: TableDeclaration, claims: Claims | null) {
    const where = parseFilters(table, url, 1);
    // A read answers at most maxRows rows, whatever limit it asks for; larger answers are read in pages.
    const asked = count(url, 'limit');
    const limit = asked !== null && asked < BigInt(this.maxRows) ? asked : BigInt(this.maxRows);
    const offset = count(url, 'offset');
    const tail = `${parseOrder(table, url.searchParams.get('order'))} LIMIT ${limit}${offset !== null ? ` OFFSET ${offset}` : ''}`;
    const rows = await this.runAs(
      req,
      claims,
      async (client) => (await client.query(`SELECT ${this.selectList(table, url)} FROM ${ident(table.name)} ${where.sql}${tail}`, where.params)).rows,
    );
    if (req.method === 'HEAD') return sendEmpty(res, 200);
    sendJson(res, 200, rows);
  }

  private async insert(req: IncomingMessage, res: ServerResponse, url: URL, table: TableDeclaration, claims: Claims | null) {
    checkWriteRight(table, claims, 'insert');
    const named = parseColumnsParam(url.searchParams.get('columns'));
    // A batch goes to PostgreSQL as the text that came, unparsed here: neither held as objects nor
    // parsed on the thread that answers every other request. Without its columns named they are
    // the keys of its records, which PostgreSQL reads from the same text.
    const body = bodyText(await readBody(req, TABLE_BODY_LIMIT));
    if (named) checkColumns(table, named);
    const preferences = prefers(req);
    const empty = () => sendJson(res, 201, preferences.has('return=representation') ? [] : undefined);
    if (body.length === 0) return empty();
    const conflictColumns = conflictTarget(table, checkColumns(table, parseColumnsParam(url.searchParams.get('on_conflict')) ?? ['id']));
    const returning = preferences.has('return=representation') ? 'RETURNING *' : '';
    const rows = await this.runAs(req, claims, async (client) => {
      const columns = checkColumns(table, named ?? (await recordKeys(client, body)));
      if (columns.length === 0) return null;
      const list = columns.map(ident).join(', ');
      let conflict = '';
      if (preferences.has('resolution=merge-duplicates')) {
        const updates = columns.filter((c) => !conflictColumns.includes(c)).map((c) => `${ident(c)} = EXCLUDED.${ident(c)}`);
        conflict = `ON CONFLICT (${conflictColumns.map(ident).join(', ')}) ${updates.length ? `DO UPDATE SET ${updates.join(', ')}` : 'DO NOTHING'}`;
      } else if (preferences.has('resolution=ignore-duplicates')) {
        conflict = `ON CONFLICT (${conflictColumns.map(ident).join(', ')}) DO NOTHING`;
      }
      // One object or a list of them, as JSON.
      return (
        await client.query(
          `WITH doc AS (SELECT ${BODY_DOCUMENT} AS j)
           INSERT INTO ${ident(table.name)} (${list})
           SELECT ${list} FROM doc, json_populate_recordset(NULL::${ident(table.name)},
             CASE json_typeof(doc.j) WHEN 'array' THEN doc.j ELSE json_build_array(doc.j) END) ${conflict} ${returning}`,
          [body],
        )
      ).rows;
    }).catch(async (error: unknown) => {
      throw await this.unlessHidden(error, table, body, claims);
    });
    if (rows === null) return empty();
    sendJson(res, 201, returning ? rows : undefined);
  }

  /**
   * A write that met a row the caller cannot see (in a table keyed by id alone, an id in use by
   * another user or organisation) is refused as a write of the caller's role is, so that no answer
   * tells which ids exist elsewhere. A row of an organisation is keyed by the organisation too, so
   * a write there never meets another organisation's row.
   */
  private async unlessHidden(error: unknown, table: TableDeclaration, records: string, claims: Claims | null): Promise<unknown> {
    const code = (error as { code?: string })?.code;
    // The body was no JSON, or held something other than records.
    if (code === '22023' && /array of objects|must be an object/.test((error as Error).message)) return notRecords();
    if ((code !== '23505' && code !== '42501') || keyOf(table).length > 1) return notJson(error);
    const { rows } = await this.pool.query<{ ids: string[] | null }>(
      `WITH doc AS (SELECT ${BODY_DOCUMENT} AS j)
       SELECT array_agg(e ->> 'id') AS ids FROM doc, json_array_elements(CASE json_typeof(doc.j) WHEN 'array' THEN doc.j ELSE json_build_array(doc.j) END) e`,
      [records],
    );
    const ids = (rows[0].ids ?? []).filter((id) => id !== null);
    if (ids.length === 0) return error;
    const countSql = `SELECT count(*)::int AS n FROM ${ident(table.name)} WHERE id = ANY($1::text[])`;
    const seen = await asUser(this.pool, claims, async (client) => (await client.query<{ n: number }>(countSql, [ids])).rows[0].n);
    const all = (await this.pool.query<{ n: number }>(countSql, [ids])).rows[0].n;
    return all > seen ? restError(403, '42501', `new row violates row-level security policy for table "${table.name}"`) : error;
  }

  private async update(req: IncomingMessage, res: ServerResponse, url: URL, table: TableDeclaration, claims: Claims | null) {
    const where = parseFilters(table, url, 2);
    if (!where.sql) throw restError(400, '21000', 'UPDATE requires a WHERE clause');
    checkWriteRight(table, claims, 'update');
    const returning = this.returning(req, url, table);
    // The body goes to PostgreSQL as it came, as an insert's does.
    const body = bodyText(await readBody(req, TABLE_BODY_LIMIT));
    if (body.length === 0) return sendEmpty(res, 204);
    const rows = await this.runAs(req, claims, async (client) => {
      const { rows: read } = await client.query<{ kind: string; keys: string[] }>(
        `WITH doc AS (SELECT ${BODY_DOCUMENT} AS j)
         SELECT json_typeof(j) AS kind, ARRAY(SELECT k FROM json_object_keys(CASE json_typeof(j) WHEN 'object' THEN j ELSE '{}' END) WITH ORDINALITY AS o(k, n)
                                           GROUP BY k ORDER BY min(n)) AS keys FROM doc`,
        [body],
      );
      if (read[0].kind !== 'object') throw restError(400, 'PGRST102', 'The update must be a JSON object');
      const columns = checkColumns(table, read[0].keys);
      if (columns.length === 0) return null;
      const list = columns.map(ident).join(', ');
      return (
        await client.query(
          `UPDATE ${ident(table.name)} SET (${list}) = (SELECT ${list} FROM json_populate_record(NULL::${ident(table.name)}, ${BODY_DOCUMENT}))
           ${where.sql} ${returning}`,
          [body, ...where.params],
        )
      ).rows;
    }).catch((error: unknown) => {
      throw notJson(error);
    });
    return returning && rows ? sendJson(res, 200, rows) : sendEmpty(res, 204);
  }

  private async remove(req: IncomingMessage, res: ServerResponse, url: URL, table: TableDeclaration, claims: Claims | null) {
    const where = parseFilters(table, url, 1);
    if (!where.sql) throw restError(400, '21000', 'DELETE requires a WHERE clause');
    const returning = this.returning(req, url, table);
    const rows = await this.runAs(
      req,
      claims,
      async (client) => (await client.query(`DELETE FROM ${ident(table.name)} ${where.sql} ${returning}`, where.params)).rows,
    );
    return returning ? sendJson(res, 200, rows) : sendEmpty(res, 204);
  }
}
