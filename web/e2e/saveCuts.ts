// Saves cut off by killing the browser outright: Debian's Chromium with a profile on disk runs
// the test page's saves one after another until it is killed (SIGKILL to its process group) at a
// random moment; started again on the same profile, the database must open, pass SQLite's
// integrity check and hold each save whole or not at all, and every save the page had shown
// complete before the kill. Saves in steps (as a run saves) have small writes go between their
// statements meanwhile: every write the page had answered must be there too. Each kill also reads the end of Chromium's own IndexedDB log (see
// leveldbLogTail.ts): a write torn there makes Chromium discard the whole store a little later.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './browser';
import { buildTestPage, repo, serveStatic } from './standIn';
import { processTree } from '../../bench/import/process-memory.mjs';
import { profileLogTails } from './leveldbLogTail';

/** Statements per save and raw reads per statement: some 7 MB a save, beyond the page cache set below. */
const STATEMENTS = 3;
const ROWS = 4000;

export interface CutOutcome {
  cut: number;
  /** Saves the page had shown complete before the kill. */
  shownComplete: number;
  /** Whole saves found after it. */
  whole: number;
  integrity: string;
  /** Saves found in part (must be none), and shown-complete saves missing (must be none). */
  partial: number[];
  lost: number[];
  /** What the browser said of its storage at the opening after the kill, when it said it lost data. */
  storageLoss: string[];
  /** How the kill left the end of the browser's own IndexedDB log, when it left it torn. */
  tornLog: string | null;
  /** Small writes answered before the kill, those answered while a save went on, and those missing after it. */
  writes: number;
  writesDuringSaves: number;
  lostWrites: string[];
}

interface Running {
  child: ChildProcess;
  browser: Browser;
  page: Page;
  storageLoss: string[];
}

async function start(profile: string, url: string): Promise<Running> {
  const child = spawn(CHROMIUM, [...CHROMIUM_ARGS, '--remote-debugging-port=0', `--user-data-dir=${profile}`, 'about:blank'], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const endpoint = await new Promise<string>((ok, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`Chromium did not start: ${text}`)), 30_000);
    child.stderr!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(text);
      if (found) {
        clearTimeout(timer);
        ok(found[1]);
      }
    });
    child.once('exit', () => fail(new Error(`Chromium ended: ${text}`)));
  });
  child.stderr!.resume();
  const browser = await chromium.connectOverCDP(endpoint);
  const page = await browser.contexts()[0].newPage();
  // the database worker's word on storage the browser lost (its console reaches the page's)
  const storageLoss: string[] = [];
  page.on('console', (message) => message.text().includes('IndexedDB lost') && storageLoss.push(message.text()));
  await page.goto(`${url}/?storage=idb-batch-atomic`);
  await page.waitForFunction(() => document.getElementById('state')?.textContent === 'ready', undefined, { timeout: 60_000 });
  return { child, browser, page, storageLoss };
}

/**
 * Kills the browser and every process of it outright, and waits until all are gone: a process of
 * the old browser still holding the profile's storage when the next one starts would make the
 * next one find it in use.
 */
async function kill({ child }: Running): Promise<void> {
  const processes = processTree(child.pid!);
  const ended = child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((ok) => child.once('exit', ok));
  for (const pid of [-child.pid!, ...processes]) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone already
    }
  }
  await ended;
  const deadline = Date.now() + 10_000;
  while (processes.some(alive) && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 50));
}

/** Whether a process still runs (an ended one that nobody has reaped yet does not). */
function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

/** The saves found in the database, by number, with their rows. */
async function inspect(page: Page): Promise<{ integrity: string; saves: Map<number, number>; writes: Set<string> }> {
  const [{ integrity_check: integrity }] = (await page.evaluate(() => window.harness.query('PRAGMA integrity_check'))) as { integrity_check: string }[];
  const rows = (await page.evaluate(() =>
    window.harness.query(
      "SELECT CAST(substr(id, 5, instr(substr(id, 5), '-') - 1) AS INTEGER) AS save, count(*) AS n FROM raw_fastq_data WHERE id LIKE 'cut-%' GROUP BY save",
    ),
  )) as { save: number; n: number }[];
  const writes = (await page.evaluate(() => window.harness.query("SELECT id FROM file_nodes WHERE id LIKE 'w-%'"))) as { id: string }[];
  return { integrity, saves: new Map(rows.map((r) => [r.save, r.n])), writes: new Set(writes.map((w) => w.id)) };
}

/**
 * Runs `cuts` kills, each after a random time within `maxMs` of the saves' start (the last not
 * before a save is complete), and reports each outcome through `onOutcome`; every cut starts from
 * the database the one before left.
 */
export async function runSaveCuts(
  cuts: number,
  { maxMs = 4000, inSteps = false, onOutcome }: { maxMs?: number; inSteps?: boolean; onOutcome?: (o: CutOutcome) => void } = {},
): Promise<CutOutcome[]> {
  const dir = await mkdtemp(join(tmpdir(), 'save-cuts-'));
  const out = join(dir, 'page');
  await buildTestPage(join(repo, 'web/e2e/page'), out, { base: './', logLevel: 'warn', minify: false });
  const served = await serveStatic(out);
  const profile = join(dir, 'profile');
  const outcomes: CutOutcome[] = [];
  let shown = new Set<number>();
  let shownWrites = new Set<string>();
  // the browser under way, killed should the run end early (it runs in a process group of its own)
  let current: Running | null = null;
  try {
    for (let cut = 1; cut <= cuts; cut++) {
      const running = (current = await start(profile, served.url));
      // the saves of this run are numbered after those kept and shown: a save number is never used twice
      const before = await inspect(running.page);
      const offset = Math.max(0, ...before.saves.keys(), ...shown);
      await running.page.evaluate(() => window.harness.query('PRAGMA cache_size = -2000'));
      await running.page.evaluate(
        ([statements, rows, after, steps]) => {
          window.cutSaves = [];
          window.cutWrites = [];
          void window.harness.saveUntilCut(statements, rows, after, steps);
        },
        [STATEMENTS, ROWS, offset, inSteps] as const,
      );
      const deadline = Date.now() + 200 + Math.random() * maxMs;
      // the last cut comes only once a save has been shown complete (within a minute), so that a
      // machine too slow to end a save within `maxMs` still has whole saves to keep
      const last = cut === cuts;
      const latest = Date.now() + 60_000;
      const completed = new Set<number>();
      const written = new Map<string, boolean>();
      while (Date.now() < deadline || (last && completed.size === 0 && Date.now() < latest)) {
        const seen = await running.page.evaluate(() => ({ saves: window.cutSaves, writes: window.cutWrites })).catch(() => ({ saves: [], writes: [] }));
        for (const k of seen.saves) completed.add(k);
        for (const w of seen.writes) written.set(w.id, w.during);
        await new Promise((ok) => setTimeout(ok, 20));
      }
      await kill(running);
      const tornLog = [...profileLogTails(profile).values()].find((tail) => tail !== 'whole') ?? null;
      shown = new Set([...shown, ...completed]);
      shownWrites = new Set([...shownWrites, ...written.keys()]);
      const after = (current = await start(profile, served.url));
      const found = await inspect(after.page);
      const whole = STATEMENTS * ROWS;
      const outcome: CutOutcome = {
        cut,
        shownComplete: completed.size,
        whole: [...found.saves.values()].filter((n) => n === whole).length,
        integrity: found.integrity,
        partial: [...found.saves].filter(([, n]) => n !== whole).map(([k]) => k),
        lost: [...shown].filter((k) => found.saves.get(k) !== whole),
        storageLoss: [...running.storageLoss, ...after.storageLoss],
        tornLog,
        writes: written.size,
        writesDuringSaves: [...written.values()].filter(Boolean).length,
        lostWrites: [...shownWrites].filter((id) => !found.writes.has(id)),
      };
      outcomes.push(outcome);
      onOutcome?.(outcome);
      await after.browser.close().catch(() => undefined);
      await kill(after).catch(() => undefined);
      current = null;
    }
  } finally {
    if (current) await kill(current).catch(() => undefined);
    await new Promise<void>((ok) => served.server.close(() => ok()));
    await rm(dir, { recursive: true, force: true });
  }
  return outcomes;
}
