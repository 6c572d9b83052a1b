// A sequence import in the real application on a virtual display (WebKitGTK, driven by
// WebKitWebDriver): the researcher picks a FASTQ file of BENCH_READS reads through the sequencing
// tile (the test host's scripted dialog answers), and the time from the click to the run's
// "complete" is set against the native command's own time for the same file (tools/invoke). The
// resident memory of the application's processes (the web process holds the page and its
// database worker, the network process the IndexedDB storage) is set against the reply's size,
// and with BENCH_UPLOAD=1 the wait until PostgreSQL holds every read shows the upload. Prints
// figures; never fails a build. It takes the backend stand-in's default port and the benchmark lock:
//   flock /work/.desktop-54321.lock flock /work/.bench.lock cmake --build --preset default --target bench_import_desktop
// BENCH_READS (100000) and BENCH_KIND=short (the short Illumina reads; nanopore by default);
// BENCH_PROBE=0 measures no raw write of the storage.
import { cpSync, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startBackend } from '../../tests/desktop/backend.mjs';
import { Driver, appWindows, buildDir, runTest, sleep, startAutomated, tempDir, waitFor } from '../../tests/desktop/lib.mjs';
import { PageUi } from '../../tests/desktop/page.mjs';
import { buildReference, timeNative, writeReads } from './fixture.mjs';
import { sampleMemory } from './process-memory.mjs';
import { countWorkerCpu, waitForQuietCpu } from './process-cpu.mjs';
import { installSaveObserver } from './save-observer.mjs';
import { PAGE_SIZES, PROBE_BATCH_BYTES, oneAtATimeLine, rawWriteProbe, savedWrites } from './storage-probe.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const realdata = process.env.BRINEWELL_REALDATA ?? path.join(repo, '../shared/realdata');
const READS = Number(process.env.BENCH_READS ?? 100_000);
const NANOPORE = process.env.BENCH_KIND !== 'short';
const KIND = NANOPORE ? 'nanopore' : 'short';
const EVENT = '2026-01-05-CRO-09-BENCH';
const INVOKE = path.join(buildDir, 'tools/invoke/invoke');
const BUILDDB = path.join(buildDir, 'tools/builddb/builddb');
const mb = (n) => (n / 1e6).toFixed(1);

for (const tool of [INVOKE, BUILDDB])
  if (!existsSync(tool)) {
    console.log(`desktop import benchmark skipped: no ${tool}`);
    process.exit(0);
  }

const home = tempDir('brinewell-bench-import-');
const reference = path.join(home, 'reference');
buildReference(BUILDDB, realdata, reference);
const fastq = path.join(home, `reads-${KIND}-${READS}.fastq`);
writeReads(fastq, READS, { nanopore: NANOPORE, realdata });
const native = timeNative(INVOKE, reference, fastq, home);

const standIn = await startBackend('the desktop import benchmark', 'bench-import');
const psql = (sql) => standIn.psql(sql);
const eventId = standIn.seedSamplingEvent(EVENT);

const resourceDir = path.join(home, 'app');
mkdirSync(resourceDir, { recursive: true });
cpSync(reference, path.join(resourceDir, 'resources'), { recursive: true });
// nothing to download: the splash closes at once and shows the main window
writeFileSync(path.join(resourceDir, 'resources', 'taxdb_config.toml'), 'resource = []\n');
const dialogs = path.join(home, 'dialogs.json');
writeFileSync(dialogs, JSON.stringify([[fastq]]));
const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: resourceDir, BRINEWELL_TEST_DIALOGS: dialogs });

let driver;
const face = () => driver.exec('return document.querySelector(\'[data-testid="dropbox-sequence"]\')?.getAttribute("data-face") ?? null');

await runTest(async () => {
  driver = await Driver.attach(app, inspector);
  const main = await waitFor('the main page', () => driver.handleOf('index.html'), 30000);
  await waitFor('the main window alone, shown', () => {
    const w = appWindows();
    return w.length === 1 && w[0].mapped;
  }, 60000);
  await driver.switchTo(main);
  const ui = new PageUi(driver);
  await ui.fill('textbox', 'email', 'researcher@demo.brinewell.test', { timeout: 60000 });
  await ui.fill('textbox', 'password', standIn.seedPassword);
  await ui.click('button', 'Login');
  await ui.click('button', EVENT, { filter: '[role=tree] button', timeout: 60000 });
  await waitFor('the sequencing tile with no data', async () => (await face()) === 'none', 60000);
  await waitFor('the first synchronisation', () => driver.exec('return document.body.innerText.includes("Synced")'), 60000);

  // The page notes the time of every face the tile shows; "initiated" shows the check too, so
  // the run is through once the ring has come and gone (or the error face shows).
  await driver.exec(`
    const box = document.querySelector('[data-testid="dropbox-sequence"]');
    window.__faces = [];
    new MutationObserver(() => window.__faces.push([Date.now(), box.getAttribute('data-face')]))
      .observe(box, { attributes: true, attributeFilter: ['data-face'] });
    // the save's log line with the bytes it wrote
    (${installSaveObserver.toString()})();
    window.__saveLines = [];
    const info = console.info.bind(console);
    console.info = (...args) => {
      if (typeof args[0] === 'string' && args[0].startsWith('Saved ')) window.__saveLines.push(args[0]);
      info(...args);
    };
    return null;`);
  const memory = sampleMemory(app.child.pid);
  const button = await ui.get('button', 'Sequencing Data');
  // the web process's start-up work (compiling the page's scripts) ends before the click
  const quiet = await waitForQuietCpu(app.child.pid);
  const workerCpu = countWorkerCpu(app.child.pid);
  const clicked = Date.now();
  await driver.cmd('POST', `/element/${Object.values(button)[0]}/click`, {});
  const faces = await waitFor('the run to end', async () => {
    const seen = await driver.exec('return window.__faces');
    const last = seen.at(-1)?.[1];
    return last === 'error' || (seen.some(([, f]) => f === 'busy') && last === 'done') ? seen : null;
  }, 3_600_000, 200);
  const [doneAt, last] = faces.at(-1);
  const worker = workerCpu.stop();
  const processes = memory.stop().filter((p) => p.peak > 50e6);
  const failed = last === 'error';
  const message = failed
    ? psql(`SELECT status_message FROM processed_data_improved WHERE sample_id = '${eventId}'`)
    : '';

  // BENCH_UPLOAD=1: every read in PostgreSQL, the upload after the run (bounded)
  let uploadedMs = null;
  if (!failed && process.env.BENCH_UPLOAD) {
    const end = Date.now() + 1_800_000;
    // a count that PostgreSQL, busy with the upload, does not answer in time is asked again
    const reads = () => {
      try {
        return Number(psql(`SELECT count(*) FROM raw_fastq_data WHERE sample_id = '${eventId}'`));
      } catch {
        return 0;
      }
    };
    while (Date.now() < end) {
      if (reads() >= READS) {
        uploadedMs = Date.now() - doneAt;
        break;
      }
      await sleep(1000);
    }
  }
  const pageMs = doneAt - clicked;
  // The storage's own write rate for the bytes the save wrote, in the same page: IndexedDB
  // records of a database page (the application's storage on Linux).
  const saved = savedWrites(await driver.exec('return window.__saveLines'));
  // started in the page and polled: a write of a gigabyte outlasts one WebDriver call
  const probe = async (oneAtATime) => {
    await driver.exec(
      `window.__probe = undefined;
       (${rawWriteProbe.toString()})(...arguments[0]).then((ms) => (window.__probe = ms), (e) => (window.__probe = String(e)));
       return null;`,
      ['idb', saved.bytes, PAGE_SIZES.idb, PROBE_BATCH_BYTES, oneAtATime],
    );
    return waitFor('the raw write', () => driver.exec('return window.__probe ?? null'), 3_600_000, 500);
  };
  let rawMs = null;
  let oneAtATimeMs = null;
  // BENCH_PROBE=0 leaves the raw writes out (a large run's take as long as its save)
  if (saved && !failed && process.env.BENCH_PROBE !== '0') {
    rawMs = await probe(false);
    oneAtATimeMs = await probe(true);
  }
  const x = (a, b) => (a / b).toFixed(2);
  const sideBySide = saved
    ? `  side by side: native ${native.ms.toFixed(0)} ms | raw idb write of the save's ${mb(saved.bytes)} MB ${typeof rawMs === 'number' ? `${rawMs.toFixed(0)} ms` : String(rawMs)} | save ${saved.ms} ms${typeof rawMs === 'number' ? ` (${x(saved.ms, rawMs)} x raw)` : ''} | bytes written ${x(saved.bytes, native.replyBytes)} x reply (${mb(saved.journal)} MB journal, ${saved.writes} writes, ${saved.syncs} syncs) | click to complete ${x(pageMs, native.ms)} x native | database worker CPU ${worker.ms} ms (${x(worker.ms, saved.ms)} x the save; threads ${worker.threads.join(', ') || 'none found'})`
    : '  side by side: the save logged no bytes written';
  console.log(
    [
      `desktop sequence import, ${READS} ${KIND} reads (${mb(statSync(fastq).size)} MB FASTQ), reply ${mb(native.replyBytes)} MB${failed ? ` -- THE RUN FAILED: ${message}` : ''}`,
      `  native command (tools/invoke, process start included): ${native.ms.toFixed(0)} ms`,
      `  before the click: waited ${quiet.waitedMs} ms for the web process's start-up work to end${quiet.quiet ? '' : ' (it had not ended: clicked at the time limit)'}`,
      `  application, click to complete:                       ${pageMs} ms  (${(pageMs / native.ms).toFixed(2)} x native)`,
      sideBySide,
      ...(oneAtATimeMs === null ? [] : [oneAtATimeLine(saved.ms, oneAtATimeMs)]),
      `  faces (ms from the click): ${faces.map(([t, f]) => `${f} ${t - clicked}`).join(', ')}`,
      ...processes.map(
        (p) => `  resident, ${p.kind.padEnd(20)}: ${mb(p.start)} MB before, ${mb(p.peak)} MB peak (+${mb(p.peak - p.start)} MB, ${((p.peak - p.start) / native.replyBytes).toFixed(2)} x reply)`,
      ),
      failed || !process.env.BENCH_UPLOAD ? '' : uploadedMs === null ? '  upload: PostgreSQL did not hold every read within 30 minutes' : `  upload: every read in PostgreSQL ${uploadedMs} ms after complete`,
      failed || !process.env.BENCH_UPLOAD
        ? ''
        : `  in PostgreSQL: ${['raw_fastq_data', 'processed_kraken_uniq_stdout'].map((t) => `${psql(`SELECT count(*) FROM ${t} WHERE sample_id = '${eventId}'`)} rows of ${t}`).join(', ')} (${READS} reads)`,
    ].join('\n'),
  );
}, standIn.stop);
