// Column and table declarations: the one description of every local table, read by the local
// database, the query layer and the backend stand-in's DDL alike.

export type StorageType = 'text' | 'integer' | 'real';

/** Computed defaults: `uuid` is a fresh version-4 UUID, `now` the local time as ISO 8601 text. */
export type ComputedDefault = 'uuid' | 'now';
export type ColumnDefault = ComputedDefault | { literal: string | number };

export interface ColumnOptions {
  readonly notNull?: boolean;
  readonly default?: ColumnDefault;
  readonly references?: string;
  readonly primaryKey?: boolean;
}

export interface ColumnDeclaration extends ColumnOptions {
  readonly type: StorageType;
}

function column<T extends StorageType, const O extends ColumnOptions>(type: T, options?: O) {
  return { type, ...(options ?? {}) } as { readonly type: T } & O;
}

export const text = <const O extends ColumnOptions = {}>(options?: O) => column('text', options);
export const integer = <const O extends ColumnOptions = {}>(options?: O) => column('integer', options);
export const real = <const O extends ColumnOptions = {}>(options?: O) => column('real', options);

export type ColumnMap = Readonly<Record<string, ColumnDeclaration>>;

export interface TableDeclaration<N extends string = string, C extends ColumnMap = ColumnMap> {
  readonly name: N;
  readonly columns: C;
}

export function table<const N extends string, const C extends ColumnMap & { id: ColumnDeclaration }>(name: N, columns: C): TableDeclaration<N, C> {
  return { name, columns };
}

export function columnNames(declaration: TableDeclaration): string[] {
  return Object.keys(declaration.columns);
}
