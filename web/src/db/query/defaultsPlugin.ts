// Fills the declared defaults into inserts and refuses updates that set nothing.
import {
  ColumnNode,
  DefaultInsertValueNode,
  InsertQueryNode,
  PrimitiveValueListNode,
  UpdateQueryNode,
  ValueListNode,
  ValueNode,
  ValuesNode,
  type KyselyPlugin,
  type PluginTransformQueryArgs,
  type PluginTransformResultArgs,
  type QueryResult,
  type RootOperationNode,
  type UnknownRow,
} from 'kysely';
import type { ColumnDeclaration, ColumnDefault, TableDeclaration } from '../schema';
import { defaultValue } from './defaults';

export class DefaultsPlugin implements KyselyPlugin {
  constructor(private readonly tables: Readonly<Record<string, TableDeclaration>>) {}

  transformQuery({ node }: PluginTransformQueryArgs): RootOperationNode {
    if (UpdateQueryNode.is(node) && (!node.updates || node.updates.length === 0)) {
      throw new Error('No values to set');
    }
    if (InsertQueryNode.is(node)) return this.fillDefaults(node);
    return node;
  }

  private fillDefaults(node: InsertQueryNode): InsertQueryNode {
    const declaration = this.tables[node.into?.table.identifier.name ?? ''];
    if (!declaration || !node.columns || !node.values || !ValuesNode.is(node.values)) return node;
    const columns = declaration.columns as Record<string, ColumnDeclaration>;
    const given = node.columns.map((c) => c.column.name);
    const missing = Object.entries(columns).filter(
      (entry): entry is [string, ColumnDeclaration & { default: ColumnDefault }] => entry[1].default !== undefined && !given.includes(entry[0]),
    );
    const rows = node.values.values.map((row) => {
      const extra = missing.map(([, column]) => defaultValue(column.default));
      if (PrimitiveValueListNode.is(row)) return PrimitiveValueListNode.create([...row.values, ...extra]);
      // A record of a multi-record insert that omits a column the others give.
      const values = row.values.map((value, i) => {
        const declared = columns[given[i]]?.default;
        return DefaultInsertValueNode.is(value) && declared !== undefined ? ValueNode.create(defaultValue(declared)) : value;
      });
      return ValueListNode.create([...values, ...extra.map((v) => ValueNode.create(v))]);
    });
    return {
      ...node,
      columns: [...node.columns, ...missing.map(([name]) => ColumnNode.create(name))],
      values: ValuesNode.create(rows),
    };
  }

  async transformResult({ result }: PluginTransformResultArgs): Promise<QueryResult<UnknownRow>> {
    return result;
  }
}
