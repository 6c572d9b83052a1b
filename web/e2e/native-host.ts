// The native side behind the splash page in the browser tests: the loopback transport of the
// desktop host (tools/loopback) when the build has it, otherwise the test page server with the
// invoke tool behind the same bridge protocol.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import { startPageServer, type PageServer } from './page-server';

export interface WindowState {
  label: string;
  visible: boolean;
}

export interface NativeHost {
  kind: 'loopback' | 'invoke';
  pageUrl(page: string): string;
  // the application's windows, where the host keeps them
  windows?(): Promise<WindowState[]>;
  close(): Promise<void>;
}

const LIFETIME_SECONDS = 120;

async function startLoopback(tool: string, resourceDir: string): Promise<NativeHost> {
  const child: ChildProcess = spawn(tool, ['--resource-dir', resourceDir, '--lifetime', String(LIFETIME_SECONDS)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const first = await new Promise<string>((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const limit = setTimeout(() => reject(new Error('the loopback transport did not start')), 20_000);
    lines.once('line', (line) => {
      clearTimeout(limit);
      resolveLine(line);
    });
    child.once('exit', (code) => reject(new Error(`the loopback transport ended with ${code}`)));
  });
  const { port, token, windows } = JSON.parse(first) as {
    port: number;
    token: string;
    windows: { label: string; page: string; token: string }[];
  };
  const base = `http://127.0.0.1:${port}/`;
  // Each page opens with the token of the window it is for; any other path is the main page.
  const tokenOf = (page: string) => (windows.find((w) => w.page === '/' + page) ?? windows.find((w) => w.label === 'main'))?.token ?? '';
  return {
    kind: 'loopback',
    pageUrl: (page) => `${base}${page}?token=${tokenOf(page)}`,
    windows: async () => (await fetch(`${base}__brinewell/windows?token=${token}`)).json() as Promise<WindowState[]>,
    close: () =>
      new Promise<void>((done) => {
        if (child.exitCode !== null) return done();
        const limit = setTimeout(() => child.kill('SIGKILL'), 5_000);
        child.once('exit', () => {
          clearTimeout(limit);
          done();
        });
        child.stdin!.end(); // the transport ends when its input closes
      }),
  };
}

async function startInvokeBridge(dist: string, invokeTool: string, resourceDir: string): Promise<NativeHost> {
  const server: PageServer = await startPageServer(dist, { invokeTool, resourceDir });
  return {
    kind: 'invoke',
    pageUrl: (page) => server.url + page,
    close: () => server.close(),
  };
}

export function nativeHostStarter(build: string, dist: string, invokeTool: string) {
  const loopback = process.env.BRINEWELL_LOOPBACK ?? resolve(build, 'tools/loopback/loopback');
  const haveLoopback = existsSync(loopback);
  return {
    kind: haveLoopback ? ('loopback' as const) : ('invoke' as const),
    start: (resourceDir: string) => (haveLoopback ? startLoopback(loopback, resourceDir) : startInvokeBridge(dist, invokeTool, resourceDir)),
  };
}
