// The PostgreSQL layout of the stand-in: the page's tables with row-level security by
// organisation and role, the durable change log the sync servers stream from, the accounts, and the
// function get_ps_servers. Safe to run again on an existing database.
import {
  MANAGING_ROLES,
  WRITING_ROLES,
  columnsOf,
  declarations,
  keyOf,
  mayBeNull,
  scopeOf,
  writersOf,
  type ColumnDeclaration,
  type TableDeclaration,
} from './tables.ts';
import { TREE_SQL } from './treeRules.ts';

const PG_TYPES = { text: 'text', integer: 'bigint', real: 'double precision' } as const;

export const ident = (name: string): string => `"${name.replace(/"/g, '""')}"`;
const literal = (value: string | number): string => (typeof value === 'number' ? String(value) : `'${value.replace(/'/g, "''")}'`);

function columnSql(table: TableDeclaration, name: string, column: ColumnDeclaration): string {
  const parts = [ident(name), PG_TYPES[column.type]];
  if (column.notNull && !mayBeNull(table, name)) parts.push('NOT NULL');
  if (column.default === 'uuid') parts.push('DEFAULT gen_random_uuid()::text');
  else if (column.default === 'now') parts.push("DEFAULT (to_json(now()) #>> '{}')");
  else if (column.default) parts.push(`DEFAULT ${literal(column.default.literal)}`);
  return parts.join(' ');
}

// The caller as the policies see it. Each is a sub-select, so it is read once per statement.
const ORG = '(SELECT auth.org())';
const UID = '(SELECT auth.uid())';
const ROLE = '(SELECT auth.user_role())';
const roleIn = (roles: readonly string[]) => `${ROLE} IN (${roles.map(literal).join(', ')})`;
const MAY_WRITE = roleIn(WRITING_ROLES);
const MAY_DELETE = roleIn(MANAGING_ROLES);
const POLICY_NAMES = ['access', 'read', 'write', 'insert', 'update', 'delete'].map(ident);

interface Policies {
  read: string;
  insert?: string;
  update?: string;
  delete?: string;
}

function policiesOf(table: TableDeclaration): Policies {
  const scope = scopeOf(table);
  if (scope.kind === 'shared') return { read: 'true' };
  const column = ident(scope.column);
  const mine = `${column} = ${scope.kind === 'org' ? ORG : UID}`;
  switch (writersOf(table)) {
    case 'own':
      return { read: mine, insert: mine, update: mine, delete: mine };
    case 'managers': {
      // Rows that describe another member of the caller's organisation, written by its leads and admins.
      const member =
        scope.kind === 'org' ? `${mine} AND id <> ${UID}` : `${column} <> ${UID} AND ${column} IN (SELECT p.id FROM public.user_profiles p WHERE p.org_id = ${ORG})`;
      const managed = `${MAY_DELETE} AND ${member}`;
      return { read: scope.kind === 'org' ? `${mine} OR id = ${UID}` : mine, insert: managed, update: managed, delete: managed };
    }
    case 'organisation': {
      const managed = `${mine} AND ${MAY_DELETE}`;
      return { read: mine, insert: managed, update: managed, delete: managed };
    }
    case 'roles':
      return { read: mine, insert: `${mine} AND ${MAY_WRITE}`, update: `${mine} AND ${MAY_WRITE}`, delete: `${mine} AND ${MAY_DELETE}` };
    case 'seeding':
      return { read: 'true' };
  }
}

function tableSql(table: TableDeclaration): string[] {
  const name = ident(table.name);
  const columns = Object.entries(columnsOf(table));
  const scope = scopeOf(table);
  const policies = policiesOf(table);
  const statements = [
    `CREATE TABLE IF NOT EXISTS ${name} (${columns.map(([c, d]) => columnSql(table, c, d)).join(', ')})`,
    ...columns.map(([c, d]) => `ALTER TABLE ${name} ADD COLUMN IF NOT EXISTS ${columnSql(table, c, d)}`),
    // A database made while every row was keyed by its id alone gets the key of now, rows kept.
    `SELECT ps_set_key(${literal(table.name)}, ARRAY[${keyOf(table).map(literal).join(', ')}])`,
    // A database made before a column accepted null lets it go now.
    ...columns.filter(([c, d]) => d.notNull && mayBeNull(table, c)).map(([c]) => `ALTER TABLE ${name} ALTER COLUMN ${ident(c)} DROP NOT NULL`),
    `ALTER TABLE ${name} ENABLE ROW LEVEL SECURITY`,
    `REVOKE ALL ON ${name} FROM authenticated, anon`,
    `GRANT SELECT${['insert', 'update', 'delete']
      .filter((op) => op in policies)
      .map((op) => `, ${op.toUpperCase()}`)
      .join('')} ON ${name} TO authenticated`,
    ...POLICY_NAMES.map((policy) => `DROP POLICY IF EXISTS ${policy} ON ${name}`),
    `CREATE POLICY "read" ON ${name} FOR SELECT TO authenticated USING (${policies.read})`,
  ];
  if (policies.insert) statements.push(`CREATE POLICY "insert" ON ${name} FOR INSERT TO authenticated WITH CHECK (${policies.insert})`);
  if (policies.update) {
    statements.push(`CREATE POLICY "update" ON ${name} FOR UPDATE TO authenticated USING (${policies.update}) WITH CHECK (${policies.update})`);
  }
  if (policies.delete) statements.push(`CREATE POLICY "delete" ON ${name} FOR DELETE TO authenticated USING (${policies.delete})`);
  const args = scope.kind === 'shared' ? `'shared'` : `'${scope.kind}', '${scope.column}'`;
  statements.push(
    // A write that changes a row's id would be a delete and an insert that no policy saw as such.
    `DROP TRIGGER IF EXISTS ps_keep_id ON ${name}`,
    `CREATE TRIGGER ps_keep_id BEFORE UPDATE OF id ON ${name} FOR EACH ROW WHEN (OLD.id IS DISTINCT FROM NEW.id) EXECUTE FUNCTION ps_refuse_id_change()`,
  );
  statements.push(
    `DROP TRIGGER IF EXISTS ps_log ON ${name}`,
    `CREATE TRIGGER ps_log AFTER INSERT OR UPDATE OR DELETE ON ${name} FOR EACH ROW EXECUTE FUNCTION ps_log_change(${args})`,
  );
  return statements;
}

const BASE_SQL = [
  `DO $$ BEGIN
     IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'authenticated') THEN CREATE ROLE authenticated NOLOGIN; END IF;
     IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'anon') THEN CREATE ROLE anon NOLOGIN; END IF;
   END $$`,
  'CREATE SCHEMA IF NOT EXISTS auth',
  'GRANT USAGE ON SCHEMA auth TO authenticated, anon',
  `CREATE OR REPLACE FUNCTION auth.claims() RETURNS jsonb LANGUAGE sql STABLE AS
     $$ SELECT coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb $$`,
  `CREATE OR REPLACE FUNCTION auth.uid() RETURNS text LANGUAGE sql STABLE AS $$ SELECT nullif(auth.claims() ->> 'sub', '') $$`,
  `CREATE OR REPLACE FUNCTION auth.org() RETURNS text LANGUAGE sql STABLE AS $$ SELECT nullif(auth.claims() ->> 'user_org', '') $$`,
  `CREATE OR REPLACE FUNCTION auth.user_role() RETURNS text LANGUAGE sql STABLE AS $$ SELECT nullif(auth.claims() ->> 'user_role', '') $$`,
  `CREATE TABLE IF NOT EXISTS auth.users (
     id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
     email text NOT NULL,
     password_hash text NOT NULL,
     email_confirmed_at timestamptz,
     last_sign_in_at timestamptz,
     created_at timestamptz NOT NULL DEFAULT now(),
     updated_at timestamptz NOT NULL DEFAULT now())`,
  `CREATE TABLE IF NOT EXISTS auth.sessions (
     id text PRIMARY KEY DEFAULT gen_random_uuid()::text,
     user_id text NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
     created_at timestamptz NOT NULL DEFAULT now())`,
  `CREATE TABLE IF NOT EXISTS auth.refresh_tokens (
     token_hash text PRIMARY KEY,
     session_id text NOT NULL REFERENCES auth.sessions (id) ON DELETE CASCADE,
     revoked boolean NOT NULL DEFAULT false,
     created_at timestamptz NOT NULL DEFAULT now())`,
  `CREATE TABLE IF NOT EXISTS auth.one_time_tokens (
     token_hash text PRIMARY KEY,
     user_id text NOT NULL REFERENCES auth.users (id) ON DELETE CASCADE,
     kind text NOT NULL,
     created_at timestamptz NOT NULL DEFAULT now())`,
  // A confirmation link carries the address of its own sign-up (links of old also a password hash, read no more).
  'ALTER TABLE auth.one_time_tokens ADD COLUMN IF NOT EXISTS email text',
  'ALTER TABLE auth.one_time_tokens ADD COLUMN IF NOT EXISTS password_hash text',
  // The confirmation link of a repeated sign-up with another password asks for the password.
  'ALTER TABLE auth.one_time_tokens ADD COLUMN IF NOT EXISTS choose_password boolean NOT NULL DEFAULT false',
  // One account an address, whatever its letter case.
  'ALTER TABLE auth.users DROP CONSTRAINT IF EXISTS users_email_key',
  'CREATE UNIQUE INDEX IF NOT EXISTS users_email_lower ON auth.users (lower(email))',
  'REVOKE ALL ON ALL TABLES IN SCHEMA auth FROM authenticated, anon',
  // Gives a table the primary key of the given columns, unless it has that one already.
  `CREATE OR REPLACE FUNCTION ps_set_key(tbl regclass, key_columns text[]) RETURNS void LANGUAGE plpgsql AS $$
   DECLARE
     current_name text;
     current_columns text[];
   BEGIN
     SELECT c.conname, ARRAY(SELECT a.attname::text FROM unnest(c.conkey) WITH ORDINALITY AS k(attnum, n)
                               JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum ORDER BY k.n)
       INTO current_name, current_columns
       FROM pg_constraint c WHERE c.conrelid = tbl AND c.contype = 'p';
     IF current_columns IS NOT DISTINCT FROM key_columns THEN RETURN; END IF;
     -- a foreign key on the old key goes with it; the rules that need one make it again on the new key
     IF current_name IS NOT NULL THEN EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I CASCADE', tbl, current_name); END IF;
     EXECUTE format('ALTER TABLE %s ADD PRIMARY KEY (%s)', tbl, (SELECT string_agg(quote_ident(k), ', ') FROM unnest(key_columns) AS k));
   EXCEPTION WHEN not_null_violation THEN
     RAISE EXCEPTION 'Some rows of % have no %, which keys them now: give each row its organisation or delete it', tbl, key_columns[1];
   END $$`,
  'REVOKE ALL ON FUNCTION ps_set_key(regclass, text[]) FROM PUBLIC',
  `CREATE OR REPLACE FUNCTION ps_refuse_id_change() RETURNS trigger LANGUAGE plpgsql AS $$
   BEGIN
     RAISE EXCEPTION 'the id of a row of table "%" cannot change: delete the row and insert a new one', TG_TABLE_NAME USING ERRCODE = 'insufficient_privilege';
   END $$`,
  // The change log. Positions follow commit order as far as any one reader can see: a write of an
  // organisation's rows (or of its members' own rows) holds that organisation's lock from its
  // first logged row to its commit, and writes outside one organisation (seeding, migrations)
  // hold the lock of all. Organisations never wait for each other.
  'CREATE SEQUENCE IF NOT EXISTS ps_change_seq',
  `CREATE TABLE IF NOT EXISTS ps_change_log (
     seq bigint PRIMARY KEY,
     tbl text NOT NULL,
     op text NOT NULL,
     row_id text NOT NULL,
     scope text NOT NULL,
     owner text,
     data jsonb,
     created_at timestamptz NOT NULL DEFAULT now())`,
  'DROP INDEX IF EXISTS ps_change_log_owner',
  'CREATE INDEX IF NOT EXISTS ps_change_log_scope ON ps_change_log (scope, owner, seq)',
  'CREATE INDEX IF NOT EXISTS ps_change_log_row ON ps_change_log (tbl, row_id, seq)',
  'ALTER TABLE ps_change_log ENABLE ROW LEVEL SECURITY',
  'GRANT SELECT ON ps_change_log TO authenticated',
  'DROP POLICY IF EXISTS visible ON ps_change_log',
  `CREATE POLICY visible ON ps_change_log FOR SELECT TO authenticated USING (
     scope = 'shared' OR (scope = 'org' AND owner = (SELECT auth.org())) OR (scope = 'user' AND owner = (SELECT auth.uid())))`,
  // Entries up to the horizon may have been compacted away: a reader behind it starts afresh.
  `CREATE TABLE IF NOT EXISTS ps_log_state (id integer PRIMARY KEY CHECK (id = 1), horizon bigint NOT NULL)`,
  'INSERT INTO ps_log_state (id, horizon) VALUES (1, 0) ON CONFLICT (id) DO NOTHING',
  `CREATE OR REPLACE FUNCTION ps_log_change() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = public AS $$
   DECLARE
     scope text := TG_ARGV[0];
     col text := CASE WHEN TG_NARGS > 1 THEN TG_ARGV[1] END;
     writer_org text := auth.org();
     old_owner text;
     new_owner text;
   BEGIN
     IF TG_OP <> 'INSERT' AND col IS NOT NULL THEN old_owner := to_jsonb(OLD) ->> col; END IF;
     IF TG_OP <> 'DELETE' AND col IS NOT NULL THEN new_owner := to_jsonb(NEW) ->> col; END IF;
     IF writer_org IS NOT NULL AND (scope = 'user'
         OR (scope = 'org' AND coalesce(old_owner, writer_org) = writer_org AND coalesce(new_owner, writer_org) = writer_org)) THEN
       PERFORM pg_advisory_xact_lock_shared(73460001);
       PERFORM pg_advisory_xact_lock(73460003, hashtext(writer_org));
     ELSE
       PERFORM pg_advisory_xact_lock(73460001);
     END IF;
     IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND (old_owner IS DISTINCT FROM new_owner OR OLD.id IS DISTINCT FROM NEW.id)) THEN
       INSERT INTO ps_change_log (seq, tbl, op, row_id, scope, owner)
         VALUES (nextval('ps_change_seq'), TG_TABLE_NAME, 'DELETE', OLD.id, scope, old_owner);
     END IF;
     IF TG_OP <> 'DELETE' THEN
       INSERT INTO ps_change_log (seq, tbl, op, row_id, scope, owner, data)
         VALUES (nextval('ps_change_seq'), TG_TABLE_NAME, 'PUT', NEW.id, scope, new_owner, to_jsonb(NEW) - 'id');
     END IF;
     PERFORM pg_notify('ps_changes', '');
     RETURN NULL;
   END $$`,
  // The newest entry the caller can see: every write the caller will see later lands after it.
  `CREATE OR REPLACE FUNCTION ps_current_position() RETURNS bigint LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
     $$ SELECT greatest(
          (SELECT max(seq) FROM ps_change_log WHERE scope = 'shared' AND owner IS NULL),
          (SELECT max(seq) FROM ps_change_log WHERE scope = 'org' AND owner = auth.org()),
          (SELECT max(seq) FROM ps_change_log WHERE scope = 'user' AND owner = auth.uid()),
          (SELECT horizon FROM ps_log_state),
          0) $$`,
  'GRANT EXECUTE ON FUNCTION ps_current_position() TO authenticated',
  `CREATE OR REPLACE FUNCTION ps_log_horizon() RETURNS bigint LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
     $$ SELECT horizon FROM ps_log_state $$`,
  'GRANT EXECUTE ON FUNCTION ps_log_horizon() TO authenticated',
  // Whether the caller's own profile (its organisation or role) was written after a position: the
  // rows a reader at that position holds may then be another organisation's view.
  `CREATE OR REPLACE FUNCTION ps_profile_changed_since(since_seq bigint) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
     SET search_path = public AS
     $$ SELECT EXISTS (SELECT 1 FROM ps_change_log WHERE tbl = 'user_profiles' AND row_id = auth.uid() AND seq > since_seq) $$`,
  'GRANT EXECUTE ON FUNCTION ps_profile_changed_since(bigint) TO authenticated',
  // Compaction: an entry followed by a later one for the same row and reader is dropped at once
  // (the later one says all), and everything older than the retention goes, raising the horizon.
  `CREATE OR REPLACE FUNCTION ps_compact_log(retention interval) RETURNS void LANGUAGE plpgsql AS $$
   DECLARE
     dropped bigint;
   BEGIN
     DELETE FROM ps_change_log l USING ps_change_log n
      WHERE n.tbl = l.tbl AND n.row_id = l.row_id AND n.seq > l.seq
        AND n.scope = l.scope AND n.owner IS NOT DISTINCT FROM l.owner;
     WITH gone AS (DELETE FROM ps_change_log WHERE created_at < now() - retention RETURNING seq)
       SELECT max(seq) INTO dropped FROM gone;
     IF dropped IS NOT NULL THEN UPDATE ps_log_state SET horizon = greatest(horizon, dropped); END IF;
   END $$`,
  'REVOKE ALL ON FUNCTION ps_compact_log(interval) FROM PUBLIC',
  `CREATE TABLE IF NOT EXISTS ps_servers (server_url text PRIMARY KEY, position integer NOT NULL)`,
  `CREATE OR REPLACE FUNCTION get_ps_servers() RETURNS json LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
     $$ SELECT coalesce(json_agg(json_build_object('server_url', server_url) ORDER BY position), '[]'::json) FROM ps_servers $$`,
  'REVOKE ALL ON FUNCTION get_ps_servers() FROM PUBLIC',
  'GRANT EXECUTE ON FUNCTION get_ps_servers() TO authenticated',
];

/**
 * The organisation's record goes only once nothing else of the organisation is left: no member,
 * no row of any of its tables, no settings.
 */
function organisationDeletionSql(): string[] {
  const holders = declarations.flatMap((table) => {
    const scope = scopeOf(table);
    return scope.kind === 'org' && table.name !== 'organizations' ? [{ name: table.name, column: scope.column }] : [];
  });
  const checks = holders.map(
    ({ name, column }) =>
      `IF EXISTS (SELECT 1 FROM ${ident(name)} WHERE ${ident(column)} = OLD.id) THEN
         RAISE EXCEPTION 'the organisation still has rows in table "%": delete them before the organisation', ${literal(name)}
           USING ERRCODE = 'foreign_key_violation';
       END IF;`,
  );
  return [
    `CREATE OR REPLACE FUNCTION ps_keep_organisation_with_rows() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = public AS $$
     BEGIN
       ${checks.join('\n       ')}
       RETURN OLD;
     END $$`,
    'DROP TRIGGER IF EXISTS ps_keep_organisation ON organizations',
    'CREATE TRIGGER ps_keep_organisation BEFORE DELETE ON organizations FOR EACH ROW EXECUTE FUNCTION ps_keep_organisation_with_rows()',
  ];
}

// A sample's raw reads are read in pages ordered by id (the FASTQ export).
const INDEX_SQL = ['CREATE INDEX IF NOT EXISTS raw_fastq_data_sample_id ON raw_fastq_data (sample_id, id)'];

export function schemaSql(): string[] {
  return [...BASE_SQL, ...declarations.flatMap(tableSql), ...organisationDeletionSql(), ...INDEX_SQL, ...TREE_SQL];
}
