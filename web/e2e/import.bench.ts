// A sequence import through the real page in Chromium (loopback transport, real native core,
// backend stand-in): the time from the click on the tile to the run's "complete" against the
// native command's own time for the same file, and the page's peak JavaScript heap against the
// reply's size. Prints its figures and never fails on them.
//   BENCH_READS=20000 npm run bench:sync -- e2e/import.bench.ts
// BENCH_KIND=nanopore takes the real nanopore reads (their headers carry run, channel and time)
// instead of the short Illumina reads.
// BENCH_PLATFORM=Win32 stores the page's database as it is stored on that platform.
// BENCH_TIMELINE=1 adds where the time goes: the bridge's requests, the page's log lines and the
// tile's faces, in milliseconds from the click.
// While the run is saved the tree opens the run's event again every ~50 ms (BENCH_READ_EVERY_MS,
// 0 for none): the median and worst wait for its run to show (the page's database answering
// between the save's statements).
// BENCH_PROFILE=FILE writes a CPU profile of the page's thread, click to complete, to FILE;
// BENCH_WORKER_PROFILE=FILE one of the database worker (bench/import/worker-profile.mjs FILE sums it).
// BENCH_STATEMENT_BYTES=N stores each part of the reply in statements of about N bytes instead of
// the page's own size.
import { randomUUID } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchPersistent } from './browser';
import { BUILD, LOOPBACK, REPO, openMainApp, type MainApp } from './main-app';
import { startReleaseServer, type ReleaseServer } from './release-server';
import { buildReference, timeNative, writeReads } from '../../bench/import/fixture.mjs';
import { sampleMemory } from '../../bench/import/process-memory.mjs';
import { STOP_READ_WAITS, startReadWaits, waitFigures } from '../../bench/import/read-waits.mjs';
import { PAGE_SIZES, PROBE_BATCH_BYTES, oneAtATimeLine, rawWriteProbe, savedWrites } from '../../bench/import/storage-probe.mjs';
import { profileDatabaseWorker } from '../../bench/import/worker-profile.mjs';
import { installSaveObserver } from '../../bench/import/save-observer.mjs';
import { countWorkerCpu, waitForQuietCpu } from '../../bench/import/process-cpu.mjs';
import { startStandIn, type StandIn } from './standIn';

const INVOKE = resolve(BUILD, 'tools/invoke/invoke');
const BUILDDB = resolve(BUILD, 'tools/builddb/builddb');
const REAL = resolve(REPO, '../shared/realdata');
const READS = Number(process.env.BENCH_READS ?? 20_000);
const NANOPORE = process.env.BENCH_KIND === 'nanopore';
const KIND = NANOPORE ? 'nanopore' : 'short';
const available = [LOOPBACK, INVOKE, BUILDDB].every(existsSync);
const STATEMENT_BYTES = process.env.BENCH_STATEMENT_BYTES;
/** How often a read is asked while the run is saved; BENCH_READ_EVERY_MS=0 asks none (a save alone). */
const READ_EVERY_MS = Number(process.env.BENCH_READ_EVERY_MS ?? 50);

let standIn: StandIn;
let releases: ReleaseServer;
let app: MainApp | null = null;
let reference: string;
let fastq: string;
let eventName = '2026-01-05-CRO-09-BENCH';
const otherEventName = '2026-01-05-CRO-10-OTHER';

beforeAll(async () => {
  if (!available) return;
  standIn = await startStandIn('import-bench', { testPage: false });
  releases = await startReleaseServer();
  reference = mkdtempSync(join(standIn.dir, 'reference-'));
  buildReference(BUILDDB, REAL, reference);
  fastq = join(standIn.dir, `reads-${KIND}-${READS}.fastq`);
  writeReads(fastq, READS, { nanopore: NANOPORE, realdata: REAL });
  const [{ id: org }] = (await standIn.pool.query('SELECT id FROM organizations LIMIT 1')).rows;
  const [{ id: loc }] = (await standIn.pool.query("SELECT id FROM sample_locations WHERE char_id = 'CRO'")).rows;
  const now = new Date().toISOString();
  // the run's event, and another that the tree opens while the run is saved
  for (const name of [eventName, otherEventName]) {
    const id = randomUUID();
    await standIn.pool.query(
      `INSERT INTO sample_group_metadata (id, created_at, org_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
       VALUES ($1, $2, $3, $4, '2026-01-05', $5, $2, 0, 0)`,
      [id, now, org, name, loc],
    );
    await standIn.pool.query(
      `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
       VALUES ($1, $2, NULL, $3, 'sampleGroup', $4, $4, 1, $1, 0)`,
      [id, org, name, now],
    );
  }
}, 600_000);
afterAll(async () => {
  await app?.close();
  await releases?.close();
  await standIn?.stop();
});

/** The reads' waits while the run was saved and after it, as one line (times from the click at `clickedAt`, epoch ms). */
function readWaitsLine(waits: readonly { at: number; ms: number; face: string }[], clickedAt: number): string {
  const during = waitFigures(waits.filter((w) => w.face === 'busy').map((w) => w.ms));
  const after = waitFigures(waits.filter((w) => w.face === 'done').map((w) => w.ms));
  if (!during) return '  reads while saving: not measured (the save ended before the tile said so, or no read was answered during it)';
  const ms = (n: number) => `${n.toFixed(0)} ms`;
  const saving = waits.filter((w) => w.face === 'busy');
  const worst = [...saving]
    .sort((a, b) => b.ms - a.ms)
    .slice(0, 3)
    .map((w) => `${ms(w.ms)} asked at ${ms(w.at - clickedAt)}`);
  const [first, last] = [saving[0]!, saving.at(-1)!];
  return `  reads while saving (one every ~${READ_EVERY_MS} ms, the run's event opened again): ${during.count} reads, median ${ms(during.median)}, worst ${ms(during.worst)} (goal 100 ms); the worst: ${worst.join(', ')} (from the click) of the reads asked from ${ms(first.at - clickedAt)} to ${ms(last.at - clickedAt)}${after ? `; after the save ${after.count} reads, median ${ms(after.median)}, worst ${ms(after.worst)}` : ''}`;
}

test.skipIf(!available)(
  `sequence import of ${READS} ${KIND} reads`,
  async () => {
    // the native command alone, through the same dispatcher
    const { ms: nativeMs, replyBytes } = timeNative(INVOKE, reference, fastq, standIn.dir);

    // The database on disk, as the application keeps it; BENCH_STORAGE=memory takes a context
    // whose IndexedDB is in memory (under a quota of a part of the machine's memory).
    const context =
      process.env.BENCH_STORAGE === 'memory'
        ? undefined
        : await launchPersistent(mkdtempSync(join(standIn.dir, 'profile-')), { viewport: { width: 1280, height: 800 } });
    // BENCH_PLATFORM=Win32 makes the page see another platform, and so store its database as it
    // does there (the origin-private file system in place of IndexedDB)
    const platform = process.env.BENCH_PLATFORM;
    if (platform && context) {
      await context.addInitScript((name: string) => {
        Object.defineProperty(Navigator.prototype, 'platform', { get: () => name });
        Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => ({ platform: name }) });
      }, platform);
    }
    app = await openMainApp(standIn, { releases, dialogAnswers: [[fastq]], resources: reference, lifetimeSeconds: 3600, context });
    const { page } = app;
    // the save's statement size and its log line of the bytes written, in this page and any it loads again
    const statementBytes = STATEMENT_BYTES ? Number(STATEMENT_BYTES) : undefined;
    await app.context.addInitScript(installSaveObserver, statementBytes);
    await page.evaluate(installSaveObserver, statementBytes);
    await page.getByRole('heading', { name: 'Login' }).waitFor({ timeout: 60_000 });
    await page.getByLabel('email').fill('researcher@demo.brinewell.test');
    await page.getByLabel('password').fill(standIn.seedPassword);
    await page.getByRole('button', { name: 'Login', exact: true }).click();
    await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: eventName, exact: true }).click({ timeout: 60_000 });
    const tile = page.getByTestId('dropbox-sequence');
    await expect.poll(() => tile.getAttribute('data-face'), { timeout: 60_000 }).toBe('none');

    const cdp = await app.context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const heap = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return metrics.find((m) => m.name === 'JSHeapUsedSize')!.value;
    };
    const before = await heap();
    let peak = before;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, await heap().catch(() => 0));
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    // every face the tile shows: the run is through once the ring has come and gone to the check
    // mark (or the error face shows)
    // (read anew every few milliseconds: the tile is made again when the tree opens another event)
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as any).__faces = seen;
      setInterval(() => {
        const face = document.querySelector('[data-testid="dropbox-sequence"]')?.getAttribute('data-face');
        if (face && face !== seen.at(-1) && (seen.length > 0 || face !== 'none')) seen.push(face);
      }, 10);
    });
    // A timeline from the click: the bridge's requests, the page's log lines and the tile's faces.
    const timeline: [number, string][] = [];
    let clickedAt = 0;
    const mark = (what: string) => clickedAt && timeline.push([Date.now() - clickedAt, what]);
    const callOf = (request: import('playwright-core').Request) => {
      const body = request.postDataBuffer();
      const head = body ? body.toString('utf8', 0, Math.min(body.length, 200)) : '';
      return /"cmd":"([^"]+)"/.exec(head)?.[1] ?? request.url();
    };
    page.on('request', (r) => r.url().includes('/__brinewell/') && mark(`request ${callOf(r)}`));
    page.on('requestfinished', (r) => r.url().includes('/__brinewell/') && mark(`finished ${callOf(r)}`));
    page.on('console', (m) => mark(`${m.type()}: ${m.text().slice(0, 120)}`));
    await page.exposeFunction('__benchFace', (face: string) => mark(`face ${face}`));
    await page.evaluate(() => {
      const box = document.querySelector('[data-testid="dropbox-sequence"]')!;
      const report = () => (window as any).__benchFace(box.getAttribute('data-face'));
      new MutationObserver(report).observe(box, { attributes: true, attributeFilter: ['data-face'] });
    });
    const resident = sampleMemory(process.pid);
    // BENCH_PROFILE=FILE writes a CPU profile of the page's thread from the click to the end (DevTools' form)
    const profiler = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
    if (profiler) {
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
      await profiler.send('Profiler.start');
    }
    const workerProfiler = process.env.BENCH_WORKER_PROFILE ? await profileDatabaseWorker(await app.context.newCDPSession(page)) : null;
    // the browser's start-up work (compiling the page's scripts) ends before the click, so the import has the cores alone
    const quiet = await waitForQuietCpu(process.pid);
    const workerCpu = countWorkerCpu(process.pid);
    const clicked = performance.now();
    clickedAt = Date.now();
    await tile.getByRole('button', { name: 'Sequencing Data' }).click();
    // While the run is saved: the tree opens another event and then the run's event again, again
    // and again, each time timing how long the run's tile waits for the page's database.
    const saving = await expect
      .poll(() => tile.textContent(), { timeout: 1_800_000, interval: 20 })
      .toContain('Saving')
      .then(
        () => true,
        () => false,
      );
    const probing = READ_EVERY_MS > 0 && saving && !app.lines.some((l) => /Saved \d+ rows/.test(l));
    if (probing) {
      await page.evaluate(({ source, args }) => (0, eval)(`(${source})`)(...args), {
        source: startReadWaits.toString(),
        args: ['Samples', eventName, otherEventName, READ_EVERY_MS],
      });
    }
    await page.waitForFunction(
      () => {
        const faces = (window as any).__faces as string[];
        return faces.at(-1) === 'error' || (faces.includes('busy') && faces.at(-1) === 'done');
      },
      undefined,
      { timeout: 1_800_000, polling: 50 },
    );
    const pageMs = performance.now() - clicked;
    const worker = workerCpu.stop();
    if (profiler) writeFileSync(process.env.BENCH_PROFILE!, JSON.stringify((await profiler.send('Profiler.stop')).profile));
    if (workerProfiler) writeFileSync(process.env.BENCH_WORKER_PROFILE!, JSON.stringify(await workerProfiler.stop()));
    // a few reads more once the run is through, for what a read takes without a save
    if (probing) await new Promise((r) => setTimeout(r, 1500));
    const { waits, stalls } = probing
      ? ((await page.evaluate(STOP_READ_WAITS)) as { waits: { at: number; ms: number; face: string }[]; stalls: { at: number; ms: number }[] })
      : { waits: [], stalls: [] };
    sampling = false;
    await sampler;
    const processes = resident.stop().filter((p) => p.peak > 50e6);
    const failed = (await tile.getAttribute('data-face')) === 'error';
    // BENCH_UPLOAD=1: the wait until PostgreSQL holds every read (bounded)
    let uploadMs: number | null = null;
    if (!failed && process.env.BENCH_UPLOAD) {
      const doneAt = performance.now();
      const end = doneAt + 1_800_000;
      const count = `SELECT count(*)::int AS n FROM raw_fastq_data r JOIN sample_group_metadata s ON s.id = r.sample_id WHERE s.human_readable_sample_id = $1`;
      while (performance.now() < end) {
        if ((await standIn.pool.query(count, [eventName])).rows[0].n >= READS) {
          uploadMs = performance.now() - doneAt;
          break;
        }
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
    // where the page's database went: files of the origin-private file system, or IndexedDB databases
    const storage = await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const files: string[] = [];
      for await (const name of (root as unknown as { keys(): AsyncIterable<string> }).keys()) files.push(name);
      const databases = (await indexedDB.databases()).map((d) => d.name ?? '');
      return `origin-private files [${files.join(', ')}], IndexedDB databases [${databases.join(', ')}]`;
    });
    const mb = (n: number) => (n / 1e6).toFixed(1);
    // The storage's own write rate for the bytes the save wrote, in the same page: IndexedDB
    // records of a database page, or a file of the origin-private file system.
    const saved = savedWrites(app.lines);
    const probeKind = platform && !/linux/i.test(platform) ? 'opfs' : 'idb';
    const probe = (bytes: number, oneAtATime: boolean) =>
      page
        .evaluate(({ source, args }) => (0, eval)(`(${source})`)(...args) as Promise<number | string>, {
          source: rawWriteProbe.toString(),
          args: [probeKind, bytes, PAGE_SIZES[probeKind], PROBE_BATCH_BYTES, oneAtATime],
        })
        .catch((e: Error) => e.message);
    const rawMs = saved && !failed ? await probe(saved.bytes, false) : null;
    const oneAtATimeMs = saved && !failed && probeKind === 'idb' ? await probe(saved.bytes, true) : null;
    const x = (a: number, b: number) => (a / b).toFixed(2);
    const sideBySide = saved
      ? `  side by side: native ${nativeMs.toFixed(0)} ms | raw ${probeKind} write of the save's ${mb(saved.bytes)} MB ${typeof rawMs === 'number' ? `${rawMs.toFixed(0)} ms` : String(rawMs)} | save ${saved.ms} ms${typeof rawMs === 'number' ? ` (${x(saved.ms, rawMs)} x raw)` : ''} | bytes written ${x(saved.bytes, replyBytes)} x reply (${mb(saved.journal)} MB journal, ${saved.writes} writes, ${saved.syncs} syncs) | click to complete ${x(pageMs, nativeMs)} x native | database worker CPU ${worker.ms} ms (${x(worker.ms, saved.ms)} x the save; threads ${worker.threads.join(', ') || 'none found'})`
      : `  side by side: the save logged no bytes written (${app.lines
          .filter((l) => /Saved|pageerror|error:|Could not read/.test(l))
          .join(' | ')
          .slice(0, 400)})`;
    console.log(
      [
        `sequence import, ${READS} ${KIND} reads (${mb(readFileSync(fastq).length)} MB FASTQ), reply ${mb(replyBytes)} MB${failed ? ' -- THE PAGE RUN FAILED: ' + (await page.locator('li').allTextContents()).join(' | ') : ''}`,
        `  page storage: ${storage}`,
        `  statements of a part: ${STATEMENT_BYTES ? `${STATEMENT_BYTES} bytes (BENCH_STATEMENT_BYTES)` : "the page's own size"}`,
        `  before the click: waited ${quiet.waitedMs} ms for the browser's start-up work to end${quiet.quiet ? '' : ' (it had not ended: clicked at the time limit)'}`,
        `  native command (tools/invoke, process start included): ${nativeMs.toFixed(0)} ms`,
        `  page, click to complete:                              ${pageMs.toFixed(0)} ms  (${(pageMs / nativeMs).toFixed(2)} x native)`,
        ...app.lines.filter((l) => l.includes('bulkInsertJSON1: Successfully')).map((l) => `  ${l}`),
        sideBySide,
        ...(oneAtATimeMs === null || !saved ? [] : [oneAtATimeLine(saved.ms, oneAtATimeMs)]),
        READ_EVERY_MS > 0 ? readWaitsLine(waits, clickedAt) : '  reads while saving: none asked (BENCH_READ_EVERY_MS=0)',
        ...(probing
          ? [
              `  the page's thread busy over 200 ms: ${stalls.length} times, ${stalls.reduce((sum, s) => sum + s.ms, 0).toFixed(0)} ms in all; the longest: ${[
                ...stalls,
              ]
                .sort((a, b) => b.ms - a.ms)
                .slice(0, 3)
                .map((s) => `${s.ms.toFixed(0)} ms at ${(s.at - clickedAt).toFixed(0)} ms`)
                .join(', ')}`,
            ]
          : []),
        ...(process.env.BENCH_UPLOAD && !failed
          ? [
              uploadMs === null
                ? '  upload: PostgreSQL did not hold every read within 30 minutes'
                : `  upload: every read in PostgreSQL ${uploadMs.toFixed(0)} ms after complete`,
            ]
          : []),
        ...(process.env.BENCH_TIMELINE ? ['  timeline (ms from the click):', ...timeline.map(([t, what]) => `    ${String(t).padStart(7)}  ${what}`)] : []),
        `  page JS heap: ${mb(before)} MB before, ${mb(peak)} MB peak, +${mb(peak - before)} MB (${((peak - before) / replyBytes).toFixed(2)} x reply); the database worker's heap and every ArrayBuffer are not in it`,
        ...processes.map(
          (p) =>
            `  resident, ${p.kind.padEnd(11)}: ${mb(p.start)} MB before, ${mb(p.peak)} MB peak (+${mb(p.peak - p.start)} MB, ${((p.peak - p.start) / replyBytes).toFixed(2)} x reply)`,
        ),
      ].join('\n'),
    );
  },
  3_600_000,
);
