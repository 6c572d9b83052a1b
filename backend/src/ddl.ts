// The PostgreSQL layout of the stand-in: the page's tables with row-level security by
// organisation, the durable change log the sync servers stream from, the accounts, and the
// function get_ps_servers. Safe to run again on an existing database.
import { columnsOf, declarations, scopeOf, type ColumnDeclaration, type TableDeclaration } from './tables.ts';

const PG_TYPES = { text: 'text', integer: 'bigint', real: 'double precision' } as const;

export const ident = (name: string): string => `"${name.replace(/"/g, '""')}"`;
const literal = (value: string | number): string =>
  typeof value === 'number' ? String(value) : `'${value.replace(/'/g, "''")}'`;

function columnSql(name: string, column: ColumnDeclaration): string {
  const parts = [ident(name), PG_TYPES[column.type]];
  if (name === 'id') parts.push('PRIMARY KEY');
  else if (column.notNull) parts.push('NOT NULL');
  if (column.default === 'uuid') parts.push('DEFAULT gen_random_uuid()::text');
  else if (column.default === 'now') parts.push("DEFAULT (to_json(now()) #>> '{}')");
  else if (column.default) parts.push(`DEFAULT ${literal(column.default.literal)}`);
  return parts.join(' ');
}

function tableSql(table: TableDeclaration): string[] {
  const name = ident(table.name);
  const columns = Object.entries(columnsOf(table));
  const scope = scopeOf(table);
  const statements = [
    `CREATE TABLE IF NOT EXISTS ${name} (${columns.map(([c, d]) => columnSql(c, d)).join(', ')})`,
    ...columns.map(([c, d]) => `ALTER TABLE ${name} ADD COLUMN IF NOT EXISTS ${columnSql(c, d).replace(' PRIMARY KEY', '')}`),
    `ALTER TABLE ${name} ENABLE ROW LEVEL SECURITY`,
    `GRANT SELECT, INSERT, UPDATE, DELETE ON ${name} TO authenticated`,
    `DROP POLICY IF EXISTS access ON ${name}`,
    `DROP POLICY IF EXISTS read ON ${name}`,
    `DROP POLICY IF EXISTS write ON ${name}`,
  ];
  if (scope.kind === 'shared') {
    statements.push(
      `CREATE POLICY read ON ${name} FOR SELECT TO authenticated USING (true)`,
      `CREATE POLICY write ON ${name} FOR ALL TO authenticated USING (auth.user_role() = 'admin') WITH CHECK (auth.user_role() = 'admin')`,
    );
  } else {
    const owner = scope.kind === 'org' ? 'auth.org()' : 'auth.uid()';
    const test = `${ident(scope.column)} = ${owner}`;
    statements.push(`CREATE POLICY access ON ${name} FOR ALL TO authenticated USING (${test}) WITH CHECK (${test})`);
  }
  const args = scope.kind === 'shared' ? `'shared'` : `'${scope.kind}', '${scope.column}'`;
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
     email text NOT NULL UNIQUE,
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
  'REVOKE ALL ON ALL TABLES IN SCHEMA auth FROM authenticated, anon',
  // The change log: written by triggers under one lock, so positions follow commit order.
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
  'CREATE INDEX IF NOT EXISTS ps_change_log_owner ON ps_change_log (owner, seq)',
  'ALTER TABLE ps_change_log ENABLE ROW LEVEL SECURITY',
  'GRANT SELECT ON ps_change_log TO authenticated',
  'DROP POLICY IF EXISTS visible ON ps_change_log',
  `CREATE POLICY visible ON ps_change_log FOR SELECT TO authenticated USING (
     scope = 'shared' OR (scope = 'org' AND owner = auth.org()) OR (scope = 'user' AND owner = auth.uid()))`,
  `CREATE OR REPLACE FUNCTION ps_log_change() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = public AS $$
   DECLARE
     scope text := TG_ARGV[0];
     col text := CASE WHEN TG_NARGS > 1 THEN TG_ARGV[1] END;
     old_owner text;
     new_owner text;
   BEGIN
     PERFORM pg_advisory_xact_lock(73460001);
     IF TG_OP <> 'INSERT' AND col IS NOT NULL THEN old_owner := to_jsonb(OLD) ->> col; END IF;
     IF TG_OP <> 'DELETE' AND col IS NOT NULL THEN new_owner := to_jsonb(NEW) ->> col; END IF;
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
  `CREATE OR REPLACE FUNCTION ps_current_position() RETURNS bigint LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
     $$ SELECT coalesce(max(seq), 0) FROM ps_change_log $$`,
  'GRANT EXECUTE ON FUNCTION ps_current_position() TO authenticated',
  `CREATE TABLE IF NOT EXISTS ps_servers (server_url text PRIMARY KEY, position integer NOT NULL)`,
  `CREATE OR REPLACE FUNCTION get_ps_servers() RETURNS json LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public AS
     $$ SELECT coalesce(json_agg(json_build_object('server_url', server_url) ORDER BY position), '[]'::json) FROM ps_servers $$`,
  'REVOKE ALL ON FUNCTION get_ps_servers() FROM PUBLIC',
  'GRANT EXECUTE ON FUNCTION get_ps_servers() TO authenticated',
];

export function schemaSql(): string[] {
  return [...BASE_SQL, ...declarations.flatMap(tableSql)];
}
