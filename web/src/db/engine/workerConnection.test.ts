import { describe, expect, test } from 'vitest';
import type { WorkerRequest } from './protocol';
import { WorkerConnection, type WorkerLike } from './workerConnection';

/** A worker that answers `open` and leaves every other call to the test. */
class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  received: WorkerRequest[] = [];
  transferred: Transferable[][] = [];
  terminated = false;

  postMessage(message: unknown, transfer: Transferable[] = []): void {
    const request = message as WorkerRequest;
    this.received.push(request);
    this.transferred.push(transfer);
    if (request.kind === 'open') queueMicrotask(() => this.answer(request.id));
  }
  terminate(): void {
    this.terminated = true;
  }
  answer(id: number, result = { rows: [{ n: 1 }], rowsAffected: 0, changedTables: [] }) {
    this.onmessage?.({ data: { id, ok: true, result } } as MessageEvent);
  }
  fatal(text: string) {
    this.onmessage?.({ data: { fatal: text } } as MessageEvent);
  }
  last() {
    return this.received[this.received.length - 1];
  }
}

async function started() {
  const workers: FakeWorker[] = [];
  const connection = await WorkerConnection.open('db', 'idb-batch-atomic', () => {
    const worker = new FakeWorker();
    workers.push(worker);
    return worker;
  });
  return { connection, workers };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('worker connection', () => {
  test('a fatal worker failure fails every call under way with its message, and the next call runs on a new worker', async () => {
    const { connection, workers } = await started();
    const first = connection.execute('INSERT INTO t SELECT * FROM big');
    const second = connection.execute('SELECT 1');
    await tick();
    workers[0].fatal('RangeError: offset is out of bounds');
    await expect(first).rejects.toThrow('RangeError: offset is out of bounds');
    await expect(second).rejects.toThrow('RangeError: offset is out of bounds');
    expect(workers[0].terminated).toBe(true);

    const next = connection.execute('SELECT 1 AS n');
    await tick();
    expect(workers).toHaveLength(2);
    expect(workers[1].received.map((r) => r.kind)).toEqual(['open', 'execute']);
    workers[1].answer(workers[1].last().id);
    await expect(next).resolves.toMatchObject({ rows: [{ n: 1 }] });
  });

  test('an error event of the worker fails the calls under way the same way', async () => {
    const { connection, workers } = await started();
    const call = connection.execute('SELECT 1');
    await tick();
    workers[0].onerror?.({ message: 'Uncaught out of memory' } as ErrorEvent);
    await expect(call).rejects.toThrow('Uncaught out of memory');
    const next = connection.execute('SELECT 1');
    await tick();
    workers[1].answer(workers[1].last().id);
    await expect(next).resolves.toBeTruthy();
  });

  test("a text's own buffer moves to the worker; a view into a larger buffer and other bytes are copied", async () => {
    const { connection, workers } = await started();
    const own = new TextEncoder().encode('[1]');
    const shared = new Uint8Array(16).subarray(2, 5);
    const blob = new Uint8Array([1, 2]);
    void connection.execute('SELECT ?, ?, ?', [{ utf8: own }, { utf8: shared }, blob]);
    await tick();
    expect(workers[0].transferred.at(-1)).toEqual([own.buffer]);
    expect(workers[0].last()).toMatchObject({ kind: 'execute', params: [{ utf8: own }, { utf8: shared }, blob] });
  });
});
