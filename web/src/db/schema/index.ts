// Table declarations, the table map for the query layer and the sync client's schema.
import type { ColumnDeclaration, StorageType, TableDeclaration } from './columns';
import * as tables from './tables';

export * from './enums';
export * from './tables';
export type { ColumnDeclaration, ColumnDefault, StorageType, TableDeclaration } from './columns';

/** Table name to table declaration, for the query layer. */
export const schemaTables = {
  organizations: tables.organizations,
  user_profiles: tables.user_profiles,
  sample_locations: tables.sample_locations,
  sample_group_metadata: tables.sample_group_metadata,
  file_nodes: tables.file_nodes,
  role_permissions: tables.role_permissions,
  user_roles: tables.user_roles,
  external_database_scar_locations: tables.external_database_scar_locations,
  external_database_penguin_data: tables.external_database_penguin_data,
  organization_settings: tables.organization_settings,
  user_settings: tables.user_settings,
  processed_data_improved: tables.processed_data_improved,
  processed_ctd_rbr_data_values: tables.processed_ctd_rbr_data_values,
  raw_ctd_rbr_data_values: tables.raw_ctd_rbr_data_values,
  processed_nutrient_ammonia_data: tables.processed_nutrient_ammonia_data,
  processed_kraken_uniq_report: tables.processed_kraken_uniq_report,
  raw_data_improved: tables.raw_data_improved,
  raw_nutrient_ammonia_data: tables.raw_nutrient_ammonia_data,
  raw_fastq_data: tables.raw_fastq_data,
  processed_kraken_uniq_stdout: tables.processed_kraken_uniq_stdout,
  taxdb_pr2: tables.taxdb_pr2,
} as const;

export type SchemaTables = typeof schemaTables;
export type TableName = keyof SchemaTables;

/** The sync client's view of one table: its name and every column but `id` with its storage type. */
export interface SchemaTable {
  readonly name: string;
  readonly columns: ReadonlyArray<{ readonly name: string; readonly type: StorageType }>;
}

export interface Schema {
  readonly tables: ReadonlyArray<SchemaTable>;
}

export function buildSchema(declarations: Readonly<Record<string, TableDeclaration>>): Schema {
  return {
    tables: Object.values(declarations).map((declaration) => ({
      name: declaration.name,
      columns: Object.entries(declaration.columns as Record<string, ColumnDeclaration>)
        .filter(([name]) => name !== 'id')
        .map(([name, column]) => ({ name, type: column.type })),
    })),
  };
}

export const AppSchema: Schema = buildSchema(schemaTables);

export const tableNames = Object.keys(schemaTables) as TableName[];

export function isTableName(name: string): name is TableName {
  return Object.prototype.hasOwnProperty.call(schemaTables, name);
}
