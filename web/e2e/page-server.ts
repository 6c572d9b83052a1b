// A test server for the built pages on 127.0.0.1: serves web/dist and, when given the invoke tool,
// carries the pages' bridge calls to the real native commands (one tool run per call) and streams
// the events they emit back to the pages.
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { createInterface } from 'node:readline';

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
};

export interface NativeCore {
  invokeTool: string;
  resourceDir: string;
}

export interface PageServer {
  url: string;
  // commands that the native side has answered, in order
  commands: string[];
  close(): Promise<void>;
}

const CALL_LIMIT_MS = 60_000;

async function readBody(request: IncomingMessage): Promise<string> {
  let body = '';
  for await (const chunk of request) body += chunk;
  return body;
}

export async function startPageServer(dist: string, core?: NativeCore): Promise<PageServer> {
  const streams = new Set<ServerResponse>();
  const commands: string[] = [];
  const children = new Set<ReturnType<typeof spawn>>();

  const waitForStream = async () => {
    for (let i = 0; i < 100 && streams.size === 0; i++) await new Promise((r) => setTimeout(r, 50));
  };

  const runCommand = (cmd: string, args: unknown): Promise<string> =>
    new Promise((resolve) => {
      const windows = cmd === 'download_resources' ? 'splashscreen' : 'main,splashscreen';
      const child = spawn(core!.invokeTool, [cmd, '--args', JSON.stringify(args ?? null), '--resource-dir', core!.resourceDir, '--windows', windows], {
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      children.add(child);
      const limit = setTimeout(() => child.kill('SIGKILL'), CALL_LIMIT_MS);
      let reply = JSON.stringify({ err: `${cmd} gave no reply` });
      createInterface({ input: child.stdout! }).on('line', (line) => {
        // the command's own diagnostic lines are plain text; only JSON lines are messages
        let message: { event?: string; payload?: unknown };
        try {
          message = JSON.parse(line);
        } catch {
          return;
        }
        if (typeof message !== 'object' || message === null) return;
        if (message.event !== undefined) {
          const data = `data: ${JSON.stringify({ event: message.event, payload: message.payload })}\n\n`;
          for (const stream of streams) stream.write(data);
        } else {
          reply = line;
        }
      });
      child.on('close', () => {
        clearTimeout(limit);
        children.delete(child);
        resolve(reply);
      });
    });

  const bridge = async (request: IncomingMessage, response: ServerResponse, path: string) => {
    if (path === '/__brinewell/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      response.write(': open\n\n');
      streams.add(response);
      request.on('close', () => streams.delete(response));
      return;
    }
    if (path === '/__brinewell/invoke' && request.method === 'POST') {
      const { cmd, args } = JSON.parse(await readBody(request)) as { cmd: string; args: unknown };
      await waitForStream(); // events of the call must find the page's stream open
      const reply = await runCommand(cmd, args);
      commands.push(cmd);
      response.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      response.end(reply);
      return;
    }
    response.writeHead(404).end();
  };

  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    if (core && path.startsWith('/__brinewell/')) {
      bridge(request, response, path).catch((error: unknown) => {
        response.writeHead(500).end(String(error));
      });
      return;
    }
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist)) {
      response.writeHead(403).end();
      return;
    }
    readFile(file).then(
      (bytes) => {
        response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
        response.end(bytes);
      },
      () => response.writeHead(404).end(),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;

  return {
    url: `http://127.0.0.1:${port}/`,
    commands,
    close: () =>
      new Promise<void>((resolve) => {
        for (const child of children) child.kill('SIGKILL');
        for (const stream of streams) stream.end();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// The page side of the bridge above, in the shape the desktop host installs as window.__BRINEWELL__.
export const LOOPBACK_BRIDGE = `(() => {
  const listeners = new Map();
  const queued = new Map();
  let nextId = 1;
  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) {
      if (!queued.has(event)) queued.set(event, []);
      queued.get(event).push(payload);
      return;
    }
    for (const [id, handler] of handlers) handler({ event, id, payload });
  };
  const listen = (event, handler) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    for (const payload of queued.get(event) ?? []) handler({ event, id, payload });
    queued.delete(event);
    return Promise.resolve(() => listeners.get(event).delete(id));
  };
  const invoke = (cmd, args) =>
    fetch('/__brinewell/invoke', { method: 'POST', body: JSON.stringify({ cmd, args: args ?? null }) })
      .then((r) => r.json())
      .then((r) => ('ok' in r ? r.ok : Promise.reject(r.err)));
  new EventSource('/__brinewell/events').onmessage = (m) => {
    const e = JSON.parse(m.data);
    deliver(e.event, e.payload);
  };
  window.__BRINEWELL__ = { invoke, event: { listen, unlisten: (event, id) => listeners.get(event)?.delete(id) } };
})();`;

// A stand-in for the host API that the test steers: it records the calls, holds or settles the
// replies as told, and emits events on request.
// The replies by command come from the page address (see fakeReplies): 'hold' keeps the call
// pending until settle(), { err } rejects, { ok } resolves with its value, anything else
// resolves with null.
export type FakeReplies = Record<string, 'hold' | { err: unknown } | { ok: unknown }>;

export const fakeReplies = (replies: FakeReplies) => `?replies=${encodeURIComponent(JSON.stringify(replies))}`;

export const FAKE_BRIDGE = `(() => {
  const replies = JSON.parse(new URLSearchParams(location.search).get('replies') || '{}');
  const test = { invoked: [], registered: [], handlers: {}, replies, pending: {} };
  test.emit = (event, payload) => (test.handlers[event] || []).forEach((h) => h({ event, id: 1, payload }));
  test.settle = (cmd, ok, value) => {
    const p = test.pending[cmd];
    delete test.pending[cmd];
    ok ? p.resolve(value) : p.reject(value);
  };
  const invoke = (cmd) => {
    test.invoked.push(cmd);
    const reply = test.replies[cmd];
    if (reply === 'hold') return new Promise((resolve, reject) => (test.pending[cmd] = { resolve, reject }));
    if (reply && 'err' in reply) return Promise.reject(reply.err);
    if (reply && 'ok' in reply) return Promise.resolve(reply.ok);
    return Promise.resolve(null);
  };
  const listen = (event, handler) => {
    test.registered.push(event);
    (test.handlers[event] = test.handlers[event] || []).push(handler);
    return Promise.resolve(() => {});
  };
  window.__test = test;
  window.__BRINEWELL__ = { invoke, event: { listen, unlisten() {} } };
})();`;
