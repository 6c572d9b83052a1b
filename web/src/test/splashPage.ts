// Test support of the splash page: its own markup loaded into the test document (scripts left out, the
// tests start them by hand) and a stand-in for the host API.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { HostApi, HostEvent } from '../platform/hostApi';

export const PAGE_SOURCE = readFileSync(resolve(__dirname, '../../splashscreen.html'), 'utf8');

export function loadSplashPage(doc: Document): void {
  const parsed = new DOMParser().parseFromString(PAGE_SOURCE, 'text/html');
  for (const script of parsed.querySelectorAll('script')) script.remove();
  doc.head.innerHTML = parsed.head.innerHTML;
  doc.body.innerHTML = parsed.body.innerHTML;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Handler = (event: HostEvent) => void;

export class FakeHost implements HostApi {
  readonly invoked: string[] = [];
  readonly registered: string[] = [];
  // replies by command; a command without one resolves with null at once
  readonly replies = new Map<string, () => Promise<unknown>>();
  private readonly handlers = new Map<string, Handler[]>();

  invoke = (command: string): Promise<unknown> => {
    this.invoked.push(command);
    const reply = this.replies.get(command);
    return reply ? reply() : Promise.resolve(null);
  };

  event = {
    listen: <T>(name: string, handler: (event: HostEvent<T>) => void): Promise<() => void> => {
      this.registered.push(name);
      const list = this.handlers.get(name) ?? [];
      list.push(handler as Handler);
      this.handlers.set(name, list);
      return Promise.resolve(() => {
        this.handlers.set(
          name,
          (this.handlers.get(name) ?? []).filter((h) => h !== handler),
        );
      });
    },
  };

  emit(name: string, payload: unknown): void {
    for (const handler of this.handlers.get(name) ?? []) handler({ event: name, payload });
  }
}
