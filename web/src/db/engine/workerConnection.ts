// The page's side of the database worker: each call becomes one message and one answer.
import type { WorkerRequest, WorkerResponse } from './protocol';
import type { ExecuteOptions, SqlConnection, SqlParam, SqlResult, StorageMode } from './types';

type Pending = { resolve: (response: WorkerResponse) => void };

type RequestBody = WorkerRequest extends infer R ? (R extends { id: number } ? Omit<R, 'id'> : never) : never;

export class WorkerConnection implements SqlConnection {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();

  private constructor(private readonly worker: Worker) {
    worker.onmessage = (event: MessageEvent<WorkerResponse>) => {
      const entry = this.pending.get(event.data.id);
      if (!entry) return;
      this.pending.delete(event.data.id);
      entry.resolve(event.data);
    };
    worker.onerror = (event) => {
      const text = event.message || 'The database worker failed';
      for (const [id, entry] of this.pending) entry.resolve({ id, ok: false, error: text });
      this.pending.clear();
    };
  }

  static async open(name: string, mode: StorageMode): Promise<WorkerConnection> {
    const worker = new Worker(new URL('./database.worker.ts', import.meta.url), { type: 'module', name });
    const connection = new WorkerConnection(worker);
    await connection.request({ kind: 'open', name, mode });
    return connection;
  }

  private async request(body: RequestBody): Promise<SqlResult> {
    const id = this.nextId++;
    const response = await new Promise<WorkerResponse>((resolve) => {
      this.pending.set(id, { resolve });
      this.worker.postMessage({ ...body, id } as WorkerRequest);
    });
    if (!response.ok) throw new Error(response.error);
    return response.result ?? { rows: [], rowsAffected: 0, changedTables: [] };
  }

  execute(sql: string, params: readonly SqlParam[] = [], options: ExecuteOptions = {}): Promise<SqlResult> {
    return this.request({ kind: 'execute', sql, params: [...params], options });
  }

  executeBatch(sql: string, paramSets: readonly (readonly SqlParam[])[], options: ExecuteOptions = {}): Promise<SqlResult> {
    return this.request({ kind: 'batch', sql, paramSets: paramSets.map((p) => [...p]), options });
  }

  async close(): Promise<void> {
    await this.request({ kind: 'close' });
    this.worker.terminate();
  }
}
