// The page's side of the database worker: each call becomes one message and one answer. Every call
// settles: when the worker fails for good, the calls under way fail with its message, the worker is
// replaced, and the next call runs on a freshly opened database.
import type { WorkerFatal, WorkerRequest, WorkerResponse } from './protocol';
import type { StorageWrites } from './writeCounter';
import { isUtf8Text, type ExecuteOptions, type SqlConnection, type SqlParam, type SqlResult, type StorageMode } from './types';

type RequestBody = WorkerRequest extends infer R ? (R extends { id: number } ? Omit<R, 'id'> : never) : never;

/** What the connection needs of a worker; a test gives a fake. */
export interface WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

export type WorkerFactory = (name: string) => WorkerLike;

const startModuleWorker: WorkerFactory = (name) => new Worker(new URL('./database.worker.ts', import.meta.url), { type: 'module', name }) as WorkerLike;

interface Running {
  worker: WorkerLike;
  opened: Promise<void>;
  pending: Map<number, (response: WorkerResponse) => void>;
}

/**
 * The buffers of a request's UTF-8 texts, which move to the worker instead of being copied; only
 * a buffer that holds nothing but the text is moved.
 */
function handedOver(body: RequestBody): Transferable[] {
  if (body.kind !== 'execute') return [];
  return body.params
    .filter(isUtf8Text)
    .map((text) => text.utf8)
    .filter((bytes) => bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer)
    .map((bytes) => bytes.buffer as ArrayBuffer);
}

export class WorkerConnection implements SqlConnection {
  private nextId = 1;
  private running: Running | null = null;
  private closed = false;
  private sessionSql: string | undefined;

  private constructor(
    private readonly name: string,
    private readonly mode: StorageMode,
    private readonly startWorker: WorkerFactory,
  ) {}

  static async open(name: string, mode: StorageMode, startWorker: WorkerFactory = startModuleWorker): Promise<WorkerConnection> {
    const connection = new WorkerConnection(name, mode, startWorker);
    await connection.worker();
    return connection;
  }

  /** The running worker with its database open, started again after a failure. */
  private worker(): Promise<Running> {
    if (this.closed) return Promise.reject(new Error('The database is closed'));
    if (!this.running) {
      const running: Running = { worker: this.startWorker(this.name), opened: Promise.resolve(), pending: new Map() };
      running.worker.onmessage = (event: MessageEvent<WorkerResponse | WorkerFatal>) => {
        const data = event.data;
        if ('fatal' in data) return this.fail(running, data.fatal);
        const resolve = running.pending.get(data.id);
        running.pending.delete(data.id);
        resolve?.(data);
      };
      running.worker.onerror = (event) => this.fail(running, event.message || 'The database worker failed');
      const open = { kind: 'open' as const, name: this.name, mode: this.mode, sessionSql: this.sessionSql };
      running.opened = this.send(running, open).then(() => undefined);
      this.running = running;
      running.opened.catch(() => this.fail(running, null));
    }
    const running = this.running;
    return running.opened.then(() => running);
  }

  /** Fails every call under way on `running` and drops that worker. */
  private fail(running: Running, text: string | null): void {
    if (this.running === running) this.running = null;
    running.worker.terminate();
    for (const [id, resolve] of running.pending) resolve({ id, ok: false, error: text ?? 'The database worker stopped' });
    running.pending.clear();
  }

  private async send(running: Running, body: RequestBody): Promise<SqlResult> {
    return (await this.answer(running, body)).result ?? { rows: [], rowsAffected: 0, changedTables: [] };
  }

  private async answer(running: Running, body: RequestBody): Promise<Extract<WorkerResponse, { ok: true }>> {
    const id = this.nextId++;
    const response = await new Promise<WorkerResponse>((resolve) => {
      running.pending.set(id, resolve);
      running.worker.postMessage({ ...body, id } as WorkerRequest, handedOver(body));
    });
    if (!response.ok) throw new Error(response.error);
    return response;
  }

  private async request(body: RequestBody): Promise<SqlResult> {
    return this.send(await this.worker(), body);
  }

  /** Run now, and by the worker after every opening of the database, also after a restart. */
  async setSessionSql(sql: string): Promise<void> {
    this.sessionSql = sql;
    await this.request({ kind: 'execute', sql, params: [], options: {} });
  }

  execute(sql: string, params: readonly SqlParam[] = [], options: ExecuteOptions = {}): Promise<SqlResult> {
    return this.request({ kind: 'execute', sql, params: [...params], options });
  }

  executeBatch(sql: string, paramSets: readonly (readonly SqlParam[])[], options: ExecuteOptions = {}): Promise<SqlResult> {
    return this.request({ kind: 'batch', sql, paramSets: paramSets.map((p) => [...p]), options });
  }

  async flushCache(): Promise<void> {
    await this.answer(await this.worker(), { kind: 'flush' });
  }

  async caughtUp(): Promise<void> {
    await this.answer(await this.worker(), { kind: 'caughtUp' });
  }

  async storageWrites(): Promise<StorageWrites | null> {
    return (await this.answer(await this.worker(), { kind: 'writes' })).writes ?? null;
  }

  async close(): Promise<void> {
    const running = this.running;
    if (running && !this.closed) await this.send(running, { kind: 'close' }).catch(() => undefined);
    this.closed = true;
    this.running = null;
    running?.worker.terminate();
  }
}
