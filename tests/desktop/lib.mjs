// Helpers of the desktop tests: the application's processes, the X windows they open, and a
// small WebDriver client for WebKitWebDriver. Every wait is bounded.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { freePort } from '../support/node/freePort.mjs';

export const binary = process.env.BRINEWELL_BIN;
export const buildDir = process.env.BRINEWELL_BUILD_DIR ?? path.dirname(binary ?? '.');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The promise's value, or null when it takes longer than `ms`. It leaves no timer behind: a
// pending one would keep the test file running for the rest of its time after its work is done.
function within(promise, ms) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(null), ms)));
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A bounded wait for a condition: it ends as soon as the condition holds, so a generous deadline
// costs only a failing test its time. The default is set for a two-core machine kept busy by
// other work, where a page's first elements take several times as long as on an idle one (the
// main page's login form over 15 s). No wait outlasts the test's own limit (BRINEWELL_TEST_TIMEOUT):
// a failing one still says what it waited for before the limit ends the test.
const testLimit = Number(process.env.BRINEWELL_TEST_TIMEOUT ?? 0);
const testEnd = testLimit > 0 ? Date.now() + Math.max(testLimit - 15, testLimit / 2) * 1000 : Infinity;
export const WAIT_DEFAULT_MS = 60000;

export function waitFor(what, fn, timeoutMs = WAIT_DEFAULT_MS, everyMs = 100) {
  return waitWithin(what, fn, Math.max(0, Math.min(timeoutMs, testEnd - Date.now())), everyMs);
}

// waitFor with a bound of exactly `ms`, for the harness's own clean-up; the condition is asked
// at least once.
async function waitWithin(what, fn, ms, everyMs) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= end) break;
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export { freePort };

// Everything a test file started or made, for teardown().
const startedApps = [];
const startedHelpers = [];
const madeDirs = [];

export function tempDir(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
}

// The settings that put one application start on folders of its own beneath `root`: browser
// storage, the single-instance folder and the resource directory. Without them a test would see
// what ran before, such as the reference database the run command provisions in the data folder.
export function appFolders(root) {
  return {
    HOME: root,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    BRINEWELL_INSTANCE_DIR: path.join(root, 'instance'),
    BRINEWELL_RESOURCE_DIR: path.join(root, 'resource-dir'),
  };
}

// A started process with its output, its end and a bounded wait for it. `env` must hold the
// folders of appFolders() (or its own instance and resource folders); inherited ones don't count.
// A setting given as null is left unset: BRINEWELL_RESOURCE_DIR: null starts on the default
// resource folder, which lies in the test's own data folder (XDG_DATA_HOME must then be given).
// `prefix` is a command the program runs under, such as unshare for a namespace of its own.
export function start(args, { env = {}, cwd, prefix = [] } = {}) {
  const ownResourceDefault = env.BRINEWELL_RESOURCE_DIR === null && !!env.XDG_DATA_HOME;
  for (const key of ['BRINEWELL_INSTANCE_DIR', 'BRINEWELL_RESOURCE_DIR'])
    if (!env[key] && !(key === 'BRINEWELL_RESOURCE_DIR' && ownResourceDefault))
      throw new Error(`start: ${key} must name a folder of the test's own (see appFolders)`);
  const childEnv = { ...process.env, ...env };
  for (const [key, value] of Object.entries(childEnv)) if (value === null) delete childEnv[key];
  const [command, ...rest] = [...prefix, binary, ...args];
  const child = spawn(command, rest, { env: childEnv, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = { child, out: '', exited: null };
  startedApps.push(proc);
  child.stdout.on('data', (d) => (proc.out += d));
  child.stderr.on('data', (d) => (proc.out += d));
  proc.done = new Promise((resolve) => child.on('exit', (code, signal) => resolve((proc.exited = { code, signal }))));
  proc.wait = async (ms = 15000) => {
    const r = await within(proc.done, ms);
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
  const app = start(['--automation'], {
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...appFolders(home), ...env },
  });
  return { app, inspector };
}

// The processes below `pid` (the browser view's web and network processes of an application).
function descendants(pid) {
  let children = [];
  try {
    children = execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' })
      .split('\n').map((l) => Number(l.trim())).filter((n) => n > 0);
  } catch {} // ps exits 1 when there are none
  return children.flatMap((c) => [c, ...descendants(c)]);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The end of every test file: ends the drivers and the applications it started that still run,
// with their browser processes, shows their output when the file failed, and removes its
// temporary folders once nothing writes there any more.
export async function teardown() {
  for (const d of startedHelpers) await d.quit();
  const tree = startedApps.filter((p) => !p.exited).flatMap((p) => [p.child.pid, ...descendants(p.child.pid)]);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await Promise.all(startedApps.map((p) => within(p.done, 10000)));
  await waitWithin('the browser processes to end', () => !tree.some(alive), 10000, 50).catch(() => {});
  if (process.exitCode)
    for (const p of startedApps) console.log(`application ${p.child.pid} output:\n` + p.out.slice(-4000));
  for (const dir of madeDirs) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch (e) {
      console.log(`     (temporary folder ${dir} left: ${e.code})`);
    }
  }
}

// The body of a test file: runs it, counts an error that escaped its checks as a failure, and
// tears down what the file started in any case, then runs `afterwards` (such as a stand-in's stop).
export async function runTest(body, ...afterwards) {
  try {
    await body();
  } catch (e) {
    console.log(`FAIL ${e.stack ?? e}`);
    process.exitCode = 1;
  } finally {
    await teardown();
    for (const after of afterwards) await after();
  }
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
    startedHelpers.push(d);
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
      signal: AbortSignal.timeout(WAIT_DEFAULT_MS),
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
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    try {
      if (this.session) await this.raw('DELETE', `/session/${this.session}`);
    } catch {}
    this.proc.kill();
  }
}

// The names under which a wait for one of the application's pages is reported.
const PAGE_NAMES = { 'index.html': 'the main page', 'splashscreen.html': 'the splash page' };

// Waits for the application's page `file` (index.html or splashscreen.html), switches the driver
// to it and, unless `loaded` is false, waits until the page has loaded; gives its window handle.
export async function showPage(driver, file, { loaded = true } = {}) {
  const handle = await waitFor(PAGE_NAMES[file], () => driver.handleOf(file));
  await driver.switchTo(handle);
  if (loaded) await waitFor('the page to load', () => driver.exec('return document.readyState === "complete"'));
  return handle;
}

// A driver attached to an application of startAutomated(), switched to its main page (showPage).
export async function attachToMainPage(app, inspector, options) {
  const driver = await Driver.attach(app, inspector);
  return { driver, main: await showPage(driver, 'index.html', options) };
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

// Ends a test file that cannot run here, after saying why: with the exit code that its ctest
// registration counts as skipped (BRINEWELL_SKIP_EXIT_CODE, its SKIP_RETURN_CODE), so that a
// skipped test never shows as passed; run by hand, without that setting, it ends with 0.
export async function skipTest(what, why) {
  console.log(`SKIP ${what}: ${why}`);
  await teardown();
  process.exit(Number(process.env.BRINEWELL_SKIP_EXIT_CODE ?? 0));
}

// The backend stand-in on the port the built page talks to (a test runs only while the port is
// free; a running `scripts/run` or another test holds it). When the port is taken the test file
// ends there as skipped (skipTest); else gives the stand-in's folder, seed password, start()
// (again, after its API was ended) and stop(). `env` adds settings of the stand-in.
export const STAND_IN_PORT = 54321;
export async function standInOnDefaultPort(what, name, { env = {} } = {}) {
  const portFree = await new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(STAND_IN_PORT, '127.0.0.1', () => s.close(() => resolve(true)));
  });
  const skip = (why) => skipTest(what, `127.0.0.1:${STAND_IN_PORT} ${why}`);
  if (!portFree) return skip('is in use, the stand-in cannot take it');
  const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
  const dir = path.join(buildDir, 'desktop', `${name}-${process.pid}`);
  mkdirSync(dir, { recursive: true });
  const stop = () => {
    try {
      execFileSync(path.join(repo, 'scripts/backend/stop'), [dir], { stdio: 'ignore', timeout: 60000 });
      rmSync(dir, { recursive: true, force: true });
    } catch {}
  };
  const start = () =>
    execFileSync(path.join(repo, 'scripts/backend/start'), [dir, String(STAND_IN_PORT)], {
      stdio: ['ignore', 'ignore', 'pipe'],
      timeout: 120000,
      env: { ...process.env, ...env },
    });
  try {
    start();
  } catch (e) {
    stop();
    if (String(e.stderr).includes('EADDRINUSE')) return skip('was taken while the stand-in started');
    throw e;
  }
  const seedPassword = readFileSync(path.join(dir, 'settings.env'), 'utf8').match(/^BACKEND_SEED_PASSWORD=(.*)$/m)[1];
  return { dir, seedPassword, start, stop };
}
