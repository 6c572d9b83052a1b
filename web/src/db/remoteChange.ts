/** One downloaded row change: the row's values for PUT, nothing for DELETE. */
export interface RemoteChange {
  table: string;
  op: 'PUT' | 'DELETE';
  id: string;
  data?: Record<string, unknown>;
}
