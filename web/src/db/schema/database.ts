// Row types of the query layer, derived from the table declarations.
import type { ColumnType } from 'kysely';
import type { ColumnDeclaration } from './columns';
import type { SchemaTables } from './index';

type ValueOf<C extends ColumnDeclaration> = C['type'] extends 'text' ? string : number;

type ColumnOf<C extends ColumnDeclaration> = C extends { notNull: true }
  ? C extends { default: unknown }
    ? ColumnType<ValueOf<C>, ValueOf<C> | undefined, ValueOf<C>>
    : ValueOf<C>
  : ValueOf<C> | null;

export type RowOf<T extends { columns: Record<string, ColumnDeclaration> }> = {
  [K in keyof T['columns']]: ColumnOf<T['columns'][K]>;
};

/** The database as the query builder sees it. */
export type Database = { [K in keyof SchemaTables]: RowOf<SchemaTables[K]> };
