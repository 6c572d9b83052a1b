// Benchmark, not a test: the taxonomy analysis dialog opening and the starburst drawing for a report
// of 5,000 taxa in Chromium, each against the same for a report of 50 taxa measured in the same run,
// with the page's JS heap. The views are shown by the views test page, without a backend.
// Run: npm run bench:sync -- views5000
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchBrowser } from './browser';
import { servePartsPage } from './standIn';

const RANKS = ['no rank', 'domain', 'phylum', 'class', 'order', 'family', 'genus', 'species'];
const REPEATS = 5;

let browser: Browser;
let url = '';
let close = () => undefined as void;

/** A report of `n` taxa in an 8-way tree, clade reads summed upwards, in pre-order like the engine's. */
function report(n: number): Record<string, unknown>[] {
  const own = Array.from({ length: n }, (_, i) => (i === 0 ? 0 : (i * 7919) % 101));
  const parent = (i: number) => Math.floor((i - 1) / 8);
  const clade = [...own];
  for (let i = n - 1; i > 0; i--) clade[parent(i)]! += clade[i]!;
  const depth = (i: number): number => (i === 0 ? 0 : depth(parent(i)) + 1);
  const order: number[] = [];
  const visit = (i: number) => {
    order.push(i);
    for (let c = 8 * i + 1; c <= 8 * i + 8 && c < n; c++) visit(c);
  };
  visit(0);
  return order.map((i) => ({
    id: `t-${i}`,
    parent_id: i === 0 ? null : `t-${parent(i)}`,
    tax_name: i === 0 ? 'root' : `Taxon number ${i}`,
    rank: RANKS[Math.min(depth(i), RANKS.length - 1)],
    reads: clade[i],
    tax_reads: own[i],
    percentage: (100 * clade[i]!) / (clade[0]! / 0.8),
    kmers: clade[i]! * 17,
    duplication: 1 + (i % 5) * 0.7,
    coverage: (i % 97) / 100,
    e_score: (i % 13) / 7,
    tax_id: 1000 + i,
    children_ids: null,
    processed_data_id: 'run',
    user_id: 'user',
    org_id: 'org',
    sample_id: 'sample',
  }));
}

beforeAll(async () => {
  ({ url, close } = await servePartsPage());
  browser = await launchBrowser();
}, 300_000);
afterAll(async () => {
  await browser?.close();
  close();
});

/**
 * Milliseconds from showing the dialog to its summary painted, and from a click on the starburst tab
 * to every arc drawn (the first time: with the fetch of the starburst's own asset).
 */
async function measure(page: Page, rows: Record<string, unknown>[]): Promise<{ open: number; starburst: number; heapMiB: number }> {
  await page.goto(url);
  await page.locator('body[data-state="ready"]').waitFor({ state: 'attached' });
  return page.evaluate(async (data) => {
    const painted = (done: () => boolean) =>
      new Promise<void>((ok) => {
        const check = () => (done() ? requestAnimationFrame(() => ok()) : requestAnimationFrame(check));
        check();
      });
    const t0 = performance.now();
    window.viewsHarness.show('sequence', data as never, '', 'sample');
    await painted(() => document.querySelectorAll('[role="dialog"] .recharts-surface').length > 0);
    const open = performance.now() - t0;
    const tab = [...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === 'Taxonomy Starburst')!;
    const t1 = performance.now();
    tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
    tab.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    await painted(() => document.querySelectorAll('.sunburst-arc').length === data.length);
    const starburst = performance.now() - t1;
    const heap = (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
    return { open, starburst, heapMiB: heap / 2 ** 20 };
  }, rows);
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

test('taxonomy analysis of 5,000 taxa against 50', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const figures: Record<number, { open: number; starburst: number; heapMiB: number }> = {};
  for (const n of [50, 5000]) {
    const runs = [];
    for (let i = 0; i < REPEATS; i++) runs.push(await measure(page, report(n)));
    figures[n] = { open: median(runs.map((r) => r.open)), starburst: median(runs.map((r) => r.starburst)), heapMiB: Math.max(...runs.map((r) => r.heapMiB)) };
  }
  const [small, large] = [figures[50]!, figures[5000]!];
  console.log(
    [
      `taxonomy analysis, median of ${REPEATS} runs in Chromium (baseline: a report of 50 taxa in the same run)`,
      `  dialog open:     ${large.open.toFixed(0)} ms for 5,000 taxa, ${small.open.toFixed(0)} ms for 50 (ratio ${(large.open / small.open).toFixed(1)})`,
      `  starburst drawn: ${large.starburst.toFixed(0)} ms for 5,000 taxa, ${small.starburst.toFixed(0)} ms for 50 (ratio ${(large.starburst / small.starburst).toFixed(1)})`,
      `  page JS heap:    ${large.heapMiB.toFixed(0)} MiB with 5,000 taxa, ${small.heapMiB.toFixed(0)} MiB with 50`,
    ].join('\n'),
  );
  await page.close();
}, 600_000);
