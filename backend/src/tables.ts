// The page's table declarations, and who may see each table's rows.
import { schemaTables } from '../../web/src/db/schema/index.ts';
import type { ColumnDeclaration, TableDeclaration } from '../../web/src/db/schema/columns.ts';

export { schemaTables };
export type { ColumnDeclaration, TableDeclaration };

/**
 * Who sees a table's rows. org: rows of the user's organisation, named by `column`; user: the
 * user's own rows; shared: reference data every signed-in user reads.
 */
export type Scope = { kind: 'org'; column: string } | { kind: 'user'; column: string } | { kind: 'shared' };

/**
 * Who writes a table's rows. roles: by the role of the writer (viewer none, researcher insert and
 * update, lead and admin everything); own: every user their own rows, whatever the role;
 * managers: a lead or admin of the same organisation, rows of other users only (roles and
 * memberships); organisation: the organisation's own rows (its record and settings), by the roles
 * that manage it; seeding: nobody signed in, only the stand-in's own seeding.
 */
export type Writers = 'roles' | 'own' | 'managers' | 'organisation' | 'seeding';

const explicit: Record<string, Scope> = {
  organizations: { kind: 'org', column: 'id' },
  organization_settings: { kind: 'org', column: 'id' },
  user_settings: { kind: 'user', column: 'id' },
  user_roles: { kind: 'user', column: 'user_id' },
  sample_locations: { kind: 'shared' },
  role_permissions: { kind: 'shared' },
  external_database_scar_locations: { kind: 'shared' },
  external_database_penguin_data: { kind: 'shared' },
  taxdb_pr2: { kind: 'shared' },
};

const explicitWriters: Record<string, Writers> = {
  organizations: 'organisation',
  organization_settings: 'organisation',
  user_settings: 'own',
  user_profiles: 'managers',
  user_roles: 'managers',
};

/** The roles that write rows of 'roles' tables (insert and update), and that delete them and manage members. */
export const WRITING_ROLES = ['researcher', 'lead', 'admin'] as const;
export const MANAGING_ROLES = ['lead', 'admin'] as const;

/**
 * Whether a signed-in user of `role` may write any row of the table by `operation` at all; the
 * policies decide which rows. A write that may not is refused before its body is read.
 */
export function mayEverWrite(table: TableDeclaration, role: string | null, operation: 'insert' | 'update' | 'delete'): boolean {
  const among = (roles: readonly string[]) => role !== null && roles.includes(role);
  switch (writersOf(table)) {
    case 'own':
      return true;
    case 'managers':
    case 'organisation':
      return among(MANAGING_ROLES);
    case 'roles':
      return among(operation === 'delete' ? MANAGING_ROLES : WRITING_ROLES);
    case 'seeding':
      return false;
  }
}

export function writersOf(table: TableDeclaration): Writers {
  if (scopeOf(table).kind === 'shared') return 'seeding';
  return explicitWriters[table.name] ?? 'roles';
}

export function scopeOf(table: TableDeclaration): Scope {
  const given = explicit[table.name];
  if (given) return given;
  if ('org_id' in table.columns) return { kind: 'org', column: 'org_id' };
  throw new Error(`No access rule for table ${table.name}`);
}

/**
 * The columns that name a row. A row of an organisation is keyed by the organisation and its id,
 * so an id in use in one organisation is free in every other, and no write tells one organisation
 * which ids another uses. A user's profile stays keyed by its id alone: its id is the user's, and
 * a user has one profile, in one organisation.
 */
export function keyOf(table: TableDeclaration): readonly string[] {
  const scope = scopeOf(table);
  return scope.kind === 'org' && scope.column !== 'id' && table.name !== 'user_profiles' ? [scope.column, 'id'] : ['id'];
}

/**
 * Columns the page declares not null that the stand-in still accepts null in, because a native
 * command writes null there: the sequence command gives a null e_score where its value overflows.
 */
const acceptsNull: Record<string, string[]> = {
  processed_kraken_uniq_report: ['e_score'],
};

export function mayBeNull(table: TableDeclaration, column: string): boolean {
  return acceptsNull[table.name]?.includes(column) ?? false;
}

export const declarations: TableDeclaration[] = Object.values(schemaTables);

export function findTable(name: string): TableDeclaration | undefined {
  return declarations.find((t) => t.name === name);
}

export function columnsOf(table: TableDeclaration): Record<string, ColumnDeclaration> {
  return table.columns as Record<string, ColumnDeclaration>;
}
