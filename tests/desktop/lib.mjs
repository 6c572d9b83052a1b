// Helpers of the desktop tests: the application's processes, the X windows they open, and a
// small WebDriver client for WebKitWebDriver. Every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const binary = process.env.BRINEWELL_BIN;
export const buildDir = process.env.BRINEWELL_BUILD_DIR ?? path.dirname(binary ?? '.');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 15000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export function tempDir(prefix) {
  return mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A started process with its output, its end and a bounded wait for it.
export function start(args, { env = {}, cwd } = {}) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = { child, out: '', exited: null };
  child.stdout.on('data', (d) => (proc.out += d));
  child.stderr.on('data', (d) => (proc.out += d));
  proc.done = new Promise((resolve) => child.on('exit', (code, signal) => resolve((proc.exited = { code, signal }))));
  proc.wait = async (ms = 15000) => {
    const r = await Promise.race([proc.done, sleep(ms).then(() => null)]);
    if (!r) throw new Error(`process ${child.pid} did not end within ${ms} ms; output:\n${proc.out}`);
    return r;
  };
  proc.kill = (sig = 'SIGTERM') => {
    if (!proc.exited) child.kill(sig);
  };
  return proc;
}

// The application in automation mode with folders of its own under `home` and an inspector port
// for the driver; `env` adds or overrides settings.
export async function startAutomated(home, env = {}) {
  const inspector = await freePort();
  const app = start(['--automation'], { env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...folderEnv(home), ...env } });
  return { app, inspector };
}

// The application's own folders, all under `home`.
export function folderEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    BRINEWELL_INSTANCE_DIR: path.join(home, 'instance'),
  };
}

// A page's invoke through the driver, settled as { ok } or { err }.
export function invoker(driver) {
  return (cmd, args) =>
    driver.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__BRINEWELL__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
      cmd,
      args ?? null,
    );
}

// The application's top-level X windows: id, title, size, mapped and whether it asked for no
// decorations. GDK's 10 x 10 group-leader window is left out.
export function appWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const out = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \("brinewell" "Brinewell"\)\s+(\d+)x(\d+)\+/);
    if (!m) continue;
    const [, id, title, w, h] = m;
    if (title === 'automation') continue; // the WebDriver's own browsing context
    let info, hints;
    try {
      info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      hints = execFileSync('xprop', ['-id', id, '_MOTIF_WM_HINTS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      continue; // the window went away meanwhile
    }
    const mapped = /Map State: IsViewable/.test(info);
    if (Number(w) === 10 && Number(h) === 10 && !mapped) continue;
    // Motif hints: flags, functions, decorations, ...; flag 2 with decorations 0 means none.
    const values = (hints.split('=')[1] ?? '').split(',').map((v) => Number(v.trim()));
    const undecorated = values.length >= 3 && (values[0] & 2) !== 0 && values[2] === 0;
    out.push({ id, title, width: Number(w), height: Number(h), mapped, decorated: !undecorated });
  }
  return out;
}

export function screenshot(file) {
  execFileSync('import', ['-window', 'root', file], { timeout: 20000 });
}

// A WebKitWebDriver attached to one running application (started with --automation).
export class Driver {
  static async attach(app, inspectorPort) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const d = new Driver(port, proc);
    await waitFor('the WebDriver to answer', () => d.raw('GET', '/status').then((s) => s.value?.ready !== undefined), 10000);
    const s = await d.raw('POST', '/session', { capabilities: { alwaysMatch: { browserName: 'brinewell' } } });
    if (!s.value?.sessionId) throw new Error('no session: ' + JSON.stringify(s));
    d.session = s.value.sessionId;
    return d;
  }
  constructor(port, proc) {
    this.base = `http://127.0.0.1:${port}`;
    this.proc = proc;
  }
  async raw(method, p, body) {
    const r = await fetch(this.base + p, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(20000),
    });
    return r.json();
  }
  async cmd(method, p, body) {
    const r = await this.raw(method, `/session/${this.session}${p}`, body);
    if (r.value && r.value.error) throw new Error(`${method} ${p}: ${r.value.error}: ${r.value.message}`);
    return r.value;
  }
  handles() {
    return this.cmd('GET', '/window/handles');
  }
  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  exec(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  execAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  // The handle whose page is at the given path of the application's origin.
  async handleOf(pagePath) {
    for (const h of await this.handles()) {
      await this.switchTo(h);
      if ((await this.url()) === 'app://localhost/' + pagePath) return h;
    }
    return null;
  }
  async quit() {
    try {
      await this.raw('DELETE', `/session/${this.session}`);
    } catch {}
    this.proc.kill();
  }
}

// Runs one test case and reports it; a failure ends the run with code 1.
export async function check(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    console.log(`FAIL ${name}: ${e.stack ?? e}`);
    process.exitCode = 1;
  }
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
export function assertEq(actual, expected, message) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}: expected ${e}, got ${a}`);
}
