// The globe, the location summary and the query builder as researchers use them, in Chromium with
// the native core behind the page and the backend stand-in on PostgreSQL seeded with sampling
// events, casts, ammonium values and sequence reports.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { BIRD, CONTAINER, CROZIER, ROYDS, seedGlobeData } from './globeSeed';
import { LOOPBACK, SHOTS, chooseTheme, mainAppSuite } from './main-app';

const run = promisify(execFile);
const available = existsSync(LOOPBACK);

const suite = mainAppSuite('globe', { available, setUp: (standIn) => seedGlobeData(standIn.pool) });
const signedIn = (dialogAnswers: unknown[] = []) => suite.signedIn('researcher', { dialogAnswers });

const globe = (page: Page) => page.locator('section[data-slot="globe"]');
const pointCount = async (page: Page) => Number(await globe(page).getAttribute('data-points'));

/** Turns the camera to a location, as a drag would, and clicks its point. */
async function clickPoint(page: Page, at: { lat: number; long: number }) {
  type Host = HTMLElement & {
    globe: { pointOfView(p: object, ms: number): void; getScreenCoords(lat: number, lng: number, alt: number): { x: number; y: number } };
  };
  const hostOf = () => [...document.querySelectorAll<HTMLElement>('section[data-slot="globe"] div')].find((d) => 'globe' in d) as Host;
  await page.mouse.move(700, 300); // the globe draws only while something moves it
  await page.evaluate(`(${hostOf})().globe.pointOfView({ lat: ${at.lat}, lng: ${at.long}, altitude: 0.8 }, 0)`);
  await page.waitForTimeout(400); // the camera moves on the next frame
  const { x, y } = (await page.evaluate(`(${hostOf})().globe.getScreenCoords(${at.lat}, ${at.long}, 0.001)`)) as { x: number; y: number };
  // the globe picks the object under the pointer in its render loop, so the pointer rests first
  await page.mouse.move(x, y);
  await page.waitForTimeout(400);
  await page.mouse.click(x, y);
}

/**
 * Clicks a location's point until `heading` shows: on a busy machine the globe's render loop can
 * miss a pick, so a click that shows nothing within ten seconds is made again, three times at most.
 */
async function clickPointUntil(page: Page, at: { lat: number; long: number }, heading: Locator) {
  for (let attempt = 1; ; attempt++) {
    await clickPoint(page, at);
    try {
      await heading.waitFor({ timeout: 10_000 });
      return;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

describe.skipIf(!available)('the globe and the query builder', () => {
  test('the globe shows the passing locations; a click sums up a location; the filters change the points', { timeout: 180_000 }, async () => {
    const page = await signedIn();
    await globe(page).and(page.locator('[data-ready]')).waitFor({ timeout: 60_000 });
    // Cape Royds and Cape Bird; Cape Crozier has only an excluded event, Hut Point none
    await expect.poll(() => pointCount(page), { timeout: 30_000 }).toBe(2);

    const summary = page.getByRole('complementary', { name: 'Location summary' });
    await clickPointUntil(page, ROYDS, summary.getByRole('heading', { name: 'Cape Royds' }));
    const text = () => summary.textContent();
    await expect.poll(text, { timeout: 30_000 }).toContain('Temperature: -1.25 °C');
    expect(await text()).toContain('Location ID: CRO');
    expect(await text()).toContain('Salinity: 34.30 PSU');
    await expect.poll(text, { timeout: 30_000 }).toMatch(/Average: 0\.82 µmol\/L.*Minimum: 0\.42 µmol\/L.*Maximum: 1\.18 µmol\/L.*Samples: 3/);
    await expect
      .poll(() => summary.getByRole('list', { name: 'Species' }).getByRole('listitem').allTextContents(), { timeout: 30_000 })
      .toEqual(['Phaeocystis antarctica: 2 sample(s)', 'Fragilariopsis cylindrus: 1 sample(s)']);
    expect(await summary.getByRole('list', { name: 'Samples' }).getByRole('listitem').count()).toBe(2);

    await chooseTheme(page, 'Light');
    await page.screenshot({ path: join(SHOTS, 'globe-summary-light.png') });
    await chooseTheme(page, 'Dark');
    await page.screenshot({ path: join(SHOTS, 'globe-summary-dark.png') });
    await chooseTheme(page, 'Light');

    // "Show Excluded" brings Cape Crozier
    await page.getByRole('button', { name: 'Filters' }).click();
    await page.getByRole('switch').and(page.locator('#show-excluded')).click();
    await page.getByRole('button', { name: 'Apply' }).click();
    await expect.poll(() => pointCount(page), { timeout: 30_000 }).toBe(3);
    await clickPointUntil(page, CROZIER, summary.getByRole('heading', { name: 'Cape Crozier' }));
    await summary.getByText('(Excluded)').waitFor();
    // a chosen location leaves its point alone
    await page.getByRole('button', { name: 'Filters' }).click();
    await page.getByRole('combobox', { name: 'Locations' }).click();
    await page.getByRole('option', { name: 'Cape Bird' }).click();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Apply' }).click();
    await expect.poll(() => pointCount(page), { timeout: 30_000 }).toBe(1);

    // the globe that comes back after an item view takes clicks again, also once it has stopped drawing
    await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: CONTAINER.name, exact: true }).click();
    await page.getByRole('main', { name: 'Container view' }).waitFor();
    await page.getByRole('button', { name: 'Return to Globe' }).click();
    await globe(page).and(page.locator('[data-ready]')).waitFor({ timeout: 60_000 });
    await expect.poll(() => pointCount(page), { timeout: 30_000 }).toBe(1);
    await page.waitForTimeout(3500);
    await clickPoint(page, BIRD);
    await summary.getByRole('heading', { name: 'Cape Bird' }).waitFor({ timeout: 10_000 });

    // below 768 px the sidebars are sheets that follow their open state: closed, a click on a
    // point opens the summary's sheet
    await page.setViewportSize({ width: 700, height: 800 });
    const sheet = page.getByRole('dialog', { name: 'Location summary' });
    await sheet.waitFor();
    while (await page.getByRole('dialog').count()) await page.keyboard.press('Escape');
    await clickPointUntil(page, BIRD, sheet.getByRole('heading', { name: 'Cape Bird' }));
    await page.waitForTimeout(600); // the sheet has slid in
    await page.screenshot({ path: join(SHOTS, 'globe-summary-sheet-light.png') });
    await page.evaluate(() => document.documentElement.classList.replace('light', 'dark'));
    await page.waitForTimeout(600); // the colours' transitions
    await page.screenshot({ path: join(SHOTS, 'globe-summary-sheet-dark.png') });
    await page.evaluate(() => document.documentElement.classList.replace('dark', 'light'));
  });

  test('the query builder draws the charts of each grouping and exports them as PNG and PDF', { timeout: 180_000 }, async () => {
    const out = join(suite.standIn.dir, 'exports');
    mkdirSync(out, { recursive: true });
    const [png, pdf] = [join(out, 'charts.png'), join(out, 'charts.pdf')];
    const page = await signedIn([png, pdf]);
    await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: CONTAINER.name, exact: true }).click();
    const view = page.getByRole('main', { name: 'Container view' });
    await view.getByRole('heading', { name: 'Container Analysis' }).waitFor();
    await view.getByRole('button', { name: 'Open Query Builder' }).click();
    const dialog = page.getByRole('dialog', { name: 'Query Builder' });
    const charts = dialog.getByTestId('charts');
    const labels = () => charts.locator('[data-leader]').evaluateAll((ticks) => ticks.map((t) => t.getAttribute('data-leader')));
    const titles = () => charts.locator('section > header button').allTextContents();

    // species at 1 % and more; the excluded event at Cape Crozier is left out
    await expect.poll(labels, { timeout: 30_000 }).toEqual(['Cape Royds', 'Cape Bird']);
    expect(await titles()).toEqual(['All Samples (Close + Far...)']);
    const legend = await charts.locator('.recharts-legend-item-text').allTextContents();
    expect(legend).toEqual(['Phaeocystis antarctica', 'Fragilariopsis cylindrus', 'Chaetoceros neogracilis']);
    expect(await charts.locator('.recharts-bar-rectangle').count()).toBe(5);

    const grouping = async (text: string) => {
      await dialog.getByRole('combobox', { name: 'Grouping' }).click();
      await page.getByRole('option', { name: text }).click();
    };
    await grouping('Group by Location & Proximity');
    await expect.poll(labels).toEqual(['Cape Bird (Far2)', 'Cape Royds (Close)', 'Cape Royds (Far1)']);
    expect(await titles()).toEqual(['Location & Proximity']);
    await grouping('Group by Location + Proximity + Date');
    await expect.poll(labels).toEqual(['Cape Royds (Close) - 2024-01-05', 'Cape Royds (Far1) - 2024-01-20', 'Cape Bird (Far2) - 2024-02-10']);
    await grouping('Split by Proximity');
    await expect.poll(titles).toEqual(['Close Samples', 'Non-Close Samples']);
    expect(await labels()).toEqual(['Cape Royds', 'Cape Royds', 'Cape Bird']);

    // intra-location shares: Cape Royds' close sample has 300 + 100 + 40 reads
    await dialog.getByRole('switch', { name: 'Show as Intra-location %' }).click();
    await charts.getByText('Intra-sample percentages').first().waitFor();
    const firstBar = charts.locator('section').first().locator('.recharts-bar-rectangle').first();
    await firstBar.hover();
    const tooltip = charts.getByRole('tooltip').first();
    await expect.poll(() => tooltip.textContent(), { timeout: 10_000 }).toContain('location: Cape Royds');
    expect(await tooltip.textContent()).toContain('Phaeocystis antarctica: 68.18%');

    // the title is edited in place
    await charts.getByRole('button', { name: 'Close Samples', exact: true }).click();
    await charts.getByLabel('Chart title').fill('Close to the colony');
    await charts.getByLabel('Chart title').press('Enter');
    expect(await titles()).toEqual(['Close to the colony', 'Non-Close Samples']);

    await page.mouse.move(0, 0);
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, 'query-builder-light.png') });
    await dialog.getByTestId('query-builder-body').evaluate((body) => body.scrollTo(0, 900));
    await page.screenshot({ path: join(SHOTS, 'query-builder-charts-light.png') });

    const box = (await charts.boundingBox())!;
    await dialog.getByRole('button', { name: 'Export Stacked Charts as PNG' }).click();
    await expect.poll(() => existsSync(png), { timeout: 30_000 }).toBe(true);
    await dialog.getByRole('button', { name: 'Export Stacked Charts as PDF' }).click();
    await expect.poll(() => existsSync(pdf), { timeout: 30_000 }).toBe(true);
    await expect.poll(() => suite.app!.lines.filter((l) => l.includes('saved to:'))).toEqual([`log: Charts saved to: ${png}`, `log: PDF saved to: ${pdf}`]);

    const saves = suite.app!.dialogs().filter((d) => d.dialog === 'save');
    expect(saves.map((d) => d.filters)).toEqual([[{ name: 'Image', extensions: ['png'] }], [{ name: 'PDF', extensions: ['pdf'] }]]);
    expect(saves.map((d) => d.defaultPath)).toEqual(['', '']);
    const image = readFileSync(png);
    expect(image.subarray(1, 4).toString()).toBe('PNG');
    const [width, height] = [image.readUInt32BE(16), image.readUInt32BE(20)];
    expect(Math.abs(width - box.width)).toBeLessThanOrEqual(2);
    expect(Math.abs(height - box.height)).toBeLessThanOrEqual(2);
    expect(height).toBeGreaterThan(1800); // two charts of at least 900 px
    const { stdout } = await run('pdfinfo', [pdf]);
    expect(stdout).toMatch(/Pages:\s+1\n/);
    expect(stdout).toMatch(/Page size:\s+595\.28 x 841\.89 pts \(A4\)/);
  });
});
