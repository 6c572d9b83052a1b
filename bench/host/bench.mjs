// Host benchmark on a virtual display: start-up until both pages have loaded, the invoke round
// trip through the bridge, and events per second through the bridge. Each figure comes with a
// baseline measured in the same run. Prints figures; never fails a build.
import { readFileSync } from 'node:fs';
import { Driver, appFolders, appWindows, freePort, start, tempDir, teardown, waitFor } from '../../tests/desktop/lib.mjs';

const runs = Number(process.env.BENCH_RUNS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x, d = 1) => x.toFixed(d);

async function oneStart() {
  const home = tempDir('brinewell-bench-');
  const inspector = await freePort();
  const t0 = Date.now();
  const app = start(['--automation'], {
    env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...appFolders(home) },
  });
  const firstWindow = await waitFor('a window', () => (appWindows().length > 0 ? Date.now() : null), 30000, 10);
  const driver = await Driver.attach(app, inspector);
  const loadedAt = [];
  for (const page of ['index.html', 'splashscreen.html']) {
    const h = await waitFor(page, () => driver.handleOf(page), 20000);
    await driver.switchTo(h);
    await waitFor('load', () => driver.exec('return document.readyState === "complete"'), 20000, 20);
    loadedAt.push(await driver.exec(
      'const n = performance.getEntriesByType("navigation")[0]; return performance.timeOrigin + n.loadEventEnd;'));
  }
  return { app, driver, windowMs: firstWindow - t0, loadedMs: Math.max(...loadedAt) - t0 };
}

const starts = [];
let keep;
for (let i = 0; i < runs; ++i) {
  const s = await oneStart();
  starts.push(s);
  if (i < runs - 1) {
    await s.driver.quit();
    s.app.kill('SIGKILL');
    await s.app.wait(10000);
  } else keep = s;
}
const loaded = median(starts.map((s) => s.loadedMs));
const window = median(starts.map((s) => s.windowMs));
console.log(`start-up to both pages loaded: ${fmt(loaded, 0)} ms (median of ${runs}); ` +
  `baseline, start-up to the first window: ${fmt(window, 0)} ms; ratio ${fmt(loaded / window, 2)}`);

const { driver, app } = keep;
await driver.switchTo(await driver.handleOf('index.html'));
// The splash is closed once so that further calls of close_splashscreen only show "main" again.
await driver.execAsync('const d = arguments[0]; window.__BRINEWELL__.invoke("close_splashscreen").then(d, d);');

const roundTrips = await driver.execAsync(`
  const done = arguments[arguments.length - 1];
  const n = 2000;
  (async () => {
    const b = window.__BRINEWELL__;
    let t = performance.now();
    for (let i = 0; i < n; ++i) await b.invoke('close_splashscreen');
    const invoke = (performance.now() - t) / n;
    t = performance.now();
    for (let i = 0; i < n; ++i) await b.invoke('no_such_command').catch(() => {});
    const rejected = (performance.now() - t) / n;
    t = performance.now();
    for (let i = 0; i < n; ++i) await (await fetch('/index.html')).arrayBuffer();
    const fetchMs = (performance.now() - t) / n;
    return { invoke, rejected, fetchMs };
  })().then(done, (e) => done(String(e)));`);
console.log(`invoke round trip (close_splashscreen through the dispatcher and a worker): ${fmt(roundTrips.invoke * 1000, 0)} us; ` +
  `rejected on the main thread: ${fmt(roundTrips.rejected * 1000, 0)} us; baseline, fetch of an app:// page: ` +
  `${fmt(roundTrips.fetchMs * 1000, 0)} us; ratio ${fmt(roundTrips.invoke / roundTrips.fetchMs, 2)}`);

const events = await driver.execAsync(`
  const done = arguments[arguments.length - 1];
  const n = 20000;
  (async () => {
    const b = window.__BRINEWELL__;
    let got = 0, t0 = 0;
    const all = new Promise((resolve) => b.event.listen('bench', () => { if (++got === n) resolve(); }));
    t0 = performance.now();
    await b.invoke('automation:emit', { event: 'bench', count: n,
      payload: { processing_state: 'processing', progress_percentage: 10, status_message: 'Classifying reads...' } });
    await all;
    const bridge = n / ((performance.now() - t0) / 1000);
    let local = 0;
    const localDone = new Promise((resolve) => window.addEventListener('message', () => { if (++local === n) resolve(); }));
    const t1 = performance.now();
    for (let i = 0; i < n; ++i) window.postMessage({ processing_state: 'processing', progress_percentage: 10 }, '*');
    await localDone;
    const posted = n / ((performance.now() - t1) / 1000);
    return { bridge, posted };
  })().then(done, (e) => done(String(e)));`);
console.log(`events through the bridge to one page: ${fmt(events.bridge, 0)} per second (both windows' pages are ` +
  `served; the splash is closed here); baseline, window.postMessage within the page: ${fmt(events.posted, 0)} per ` +
  `second; ratio ${fmt(events.bridge / events.posted, 3)}`);
console.log(`peak resident memory of the application: ${peakRss(app.child.pid)} MB`);

await teardown();

function peakRss(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return (Number(status.match(/VmHWM:\s+(\d+)/)[1]) / 1024).toFixed(0);
  } catch {
    return '?';
  }
}
