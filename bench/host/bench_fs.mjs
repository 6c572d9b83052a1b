// File bytes and assets through the real application on a virtual display: write_file and
// read_file of 16 MiB over the bridge's binary path (and, for comparison, 4 MiB as a list of numbers),
// with the host's memory, and an asset fetched while eight slow transfers run. Each figure comes
// with a baseline measured in the same run. Prints figures; never fails a build.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Driver, tempDir, waitFor, startAutomated } from '../../tests/desktop/lib.mjs';

const MiB = 1 << 20;
const fmt = (x, d = 1) => x.toFixed(d);
const rss = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return { now: Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024, peak: Number(status.match(/VmHWM:\s+(\d+)/)[1]) / 1024 };
};
// Resets the peak so each step's own peak is seen (writing 5 to clear_refs).
const resetPeak = (pid) => {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
  } catch {}
};

const home = tempDir('brinewell-bench-fs-');
const { app, inspector } = await startAutomated(home);
const driver = await Driver.attach(app, inspector);
await driver.switchTo(await waitFor('the main page', () => driver.handleOf('index.html')));
await waitFor('load', () => driver.exec('return document.readyState === "complete"'));
const dir = path.join(home, 'data', 'io.mervox.brinewell', 'resource');
mkdirSync(dir, { recursive: true });
const pid = app.child.pid;

// Baseline: the same bytes written and read by this process directly.
const bytes = Buffer.alloc(16 * MiB);
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) >> 3;
let t = performance.now();
writeFileSync(path.join(home, 'baseline.bin'), bytes);
const baseWrite = performance.now() - t;
t = performance.now();
readFileSync(path.join(home, 'baseline.bin'));
const baseRead = performance.now() - t;

async function pageStep(script, ...args) {
  resetPeak(pid);
  const before = rss(pid).now;
  const ms = await driver.execAsync(`const done = arguments[arguments.length - 1];
    (async () => { ${script} })().then(done, (e) => done(String(e)));`, ...args);
  if (typeof ms !== 'number') throw new Error(String(ms));
  return { ms, extraMB: rss(pid).peak - before };
}
const makeBytes = `const bytes = new Uint8Array(${16 * MiB}); for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) >> 3;`;
const file = path.join(dir, 'bench.bin');
const write = await pageStep(`${makeBytes} const t = performance.now();
  await window.__BRINEWELL__.invoke('plugin:fs|write_file', { path: arguments[0], data: bytes }); return performance.now() - t;`, file);
const read = await pageStep(`const t = performance.now();
  const got = await window.__BRINEWELL__.invoke('plugin:fs|read_file', { path: arguments[0] });
  if (got.length !== ${16 * MiB}) throw 'short read'; return performance.now() - t;`, file);
// The list of numbers takes too long at 16 MiB for one driver call: it is measured at 4 MiB.
const listWrite = await pageStep(`${makeBytes} const list = Array.from(bytes.subarray(0, ${4 * MiB})); const t = performance.now();
  await window.__BRINEWELL__.invoke('plugin:fs|write_file', { path: arguments[0], data: list }); return performance.now() - t;`, file + '.list');

console.log(`write_file of 16 MiB as bytes: ${fmt(write.ms, 0)} ms, host memory +${fmt(write.extraMB, 0)} MB; ` +
  `baseline, the same write from node: ${fmt(baseWrite, 0)} ms; ratio ${fmt(write.ms / baseWrite, 2)}`);
console.log(`read_file of 16 MiB as bytes: ${fmt(read.ms, 0)} ms, host memory +${fmt(read.extraMB, 0)} MB; ` +
  `baseline, the same read from node: ${fmt(baseRead, 0)} ms; ratio ${fmt(read.ms / baseRead, 2)}`);
console.log(`for comparison, write_file of 4 MiB as a list of numbers: ${fmt(listWrite.ms, 0)} ms, host memory ` +
  `+${fmt(listWrite.extraMB, 0)} MB; per byte ${fmt((listWrite.ms * 4) / write.ms, 1)} times the bytes' time`);

// An asset while eight transfers trickle from a server that holds them open.
const held = [];
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  res.write('x');
  held.push(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const fetchCss = `const t = performance.now(); const r = await fetch('/splash.css', { cache: 'no-store' }); await r.text();
  return performance.now() - t;`;
const alone = [];
for (let i = 0; i < 5; i++) alone.push((await pageStep(fetchCss)).ms);
await driver.exec(`for (let i = 0; i < 8; i++) window.__BRINEWELL__.invoke('plugin:upload|download',
  { url: arguments[0] + i, filePath: arguments[1] + '/slow-' + i }).catch(() => {}); return null;`,
  `http://127.0.0.1:${server.address().port}/`, dir);
await waitFor('eight transfers', () => held.length >= 8, 20000);
const busy = [];
for (let i = 0; i < 5; i++) busy.push((await pageStep(fetchCss)).ms);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`fetch('/splash.css') while eight slow transfers run: ${fmt(median(busy), 1)} ms; baseline, with no transfer: ` +
  `${fmt(median(alone), 1)} ms; ratio ${fmt(median(busy) / median(alone), 2)}`);
for (const res of held) res.end();
server.close();
await driver.quit();
app.kill('SIGKILL');
