// The sample organisation tree and the sample card as researchers use them, in Chromium with the
// native core behind the page and the backend stand-in on PostgreSQL: every change must reach
// PostgreSQL, and a change made there must reach the open card.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { LOOPBACK, SHOTS, chooseTheme, mainAppSuite, untilOrganisationKnown } from './main-app';

const available = existsSync(LOOPBACK);

const suite = mainAppSuite('tree', { available });
const signedIn = (role: string) => suite.signedIn(role);

const sql = async <T>(text: string, params: unknown[] = []) => (await suite.standIn.pool.query(text, params)).rows as T[];
const one = async <T>(text: string, params: unknown[] = []) => (await sql<T>(text, params))[0];

async function nodeAction(page: Page, name: string, action: 'Move' | 'Delete') {
  await page.getByRole('button', { name: `Actions for ${name}` }).click();
  await page.getByRole('menuitem', { name: action }).click();
}

const today = new Date();
const collectionDate = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-05`;
const sampleId = `${collectionDate}-CRO-00-DEMO`;

describe.skipIf(!available)('the sample organisation tree', () => {
  test('a researcher creates a folder, a sampling event and a container, moves the event and edits its card', async () => {
    const page = await signedIn('researcher');
    const tree = page.getByRole('tree', { name: 'Samples' });
    await untilOrganisationKnown(page);

    await page.getByRole('button', { name: 'New Folder' }).click();
    await page.getByLabel('Folder Name').fill('  Transect A ');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await tree.getByRole('treeitem', { name: 'Transect A' }).waitFor();
    await page.getByRole('button', { name: 'New Folder' }).click();
    await page.getByLabel('Folder Name').fill('Ice edge');
    await page.getByLabel('Folder Name').press('Enter');
    await tree.getByRole('treeitem', { name: 'Ice edge' }).waitFor();

    await page.getByRole('button', { name: 'New Sampling Event' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create New Sampling Event' });
    await dialog.getByRole('button', { name: 'Create', exact: true }).click();
    await page.getByText('Collection date and location are required.').first().waitFor();
    await dialog.getByRole('button', { name: 'Collection Date' }).click();
    await page.locator('.rdp-day_button', { hasText: /^5$/ }).first().click();
    await dialog.getByLabel('Collection Time (UTC)').fill('9:30');
    await dialog.getByLabel('Collection Time (UTC)').press('Enter');
    expect(await dialog.getByLabel('Collection Time (UTC)').inputValue()).toBe('09:30:00');
    await dialog.getByRole('combobox').click();
    await page.getByPlaceholder('Search location...').fill('royds');
    await page.getByRole('option', { name: 'Cape Royds (CRO)' }).click();
    await dialog.getByText('CRO selected').waitFor();
    await dialog.getByRole('button', { name: 'Create', exact: true }).click();
    await tree.getByRole('treeitem', { name: sampleId }).waitFor();

    await page.getByRole('button', { name: 'New Container' }).click();
    await page.getByLabel('Container Name').fill('Query box');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await tree.getByRole('treeitem', { name: 'Query box' }).waitFor();

    // the event into the folder; the folder into the other one, which may not go into itself
    await nodeAction(page, sampleId, 'Move');
    await page.getByRole('combobox', { name: 'Select Folder' }).click();
    await page.getByRole('option', { name: 'Transect A' }).click();
    await page.getByRole('button', { name: 'Move', exact: true }).click();
    await nodeAction(page, 'Transect A', 'Move');
    await page.getByRole('combobox', { name: 'Select Folder' }).click();
    expect(await page.getByRole('option').allTextContents()).toEqual(['(No Parent)', 'Ice edge']);
    await page.getByRole('option', { name: 'Ice edge' }).click();
    await page.getByRole('button', { name: 'Move', exact: true }).click();

    type NodeRow = Record<string, unknown>;
    await expect.poll(() => sql<NodeRow>('SELECT count(*)::int AS n FROM file_nodes'), { timeout: 30_000 }).toEqual([{ n: 4 }]);
    const nodes = await sql<NodeRow>(
      'SELECT id, org_id, parent_id, name, type, sample_group_id, droppable::int, version::int, created_at, updated_at FROM file_nodes ORDER BY created_at',
    );
    const [iceEdge, transect, event, box] = [
      nodes.find((n) => n.name === 'Ice edge')!,
      nodes.find((n) => n.name === 'Transect A')!,
      nodes.find((n) => n.type === 'sampleGroup')!,
      nodes.find((n) => n.type === 'container')!,
    ];
    await expect
      .poll(async () => (await one<NodeRow>('SELECT parent_id FROM file_nodes WHERE id = $1', [event.id])).parent_id, { timeout: 30_000 })
      .toBe(transect.id);
    await expect
      .poll(async () => (await one<NodeRow>('SELECT parent_id FROM file_nodes WHERE id = $1', [transect.id])).parent_id, { timeout: 30_000 })
      .toBe(iceEdge.id);
    for (const n of nodes) {
      expect(n.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(n.version).toBe(1);
      expect(String(n.created_at)).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      expect(n.updated_at).toBe(n.created_at);
    }
    expect(new Set(nodes.map((n) => n.org_id)).size).toBe(1);
    expect(transect).toMatchObject({ name: 'Transect A', type: 'folder', sample_group_id: null, droppable: 1 });
    expect(box).toMatchObject({ name: 'Query box', parent_id: null, sample_group_id: null, droppable: 0 });
    expect(event).toMatchObject({ name: sampleId, sample_group_id: event.id, droppable: 0 });
    const group = await one<NodeRow>(
      `SELECT human_readable_sample_id, loc_id, collection_date, collection_datetime_utc, org_id, latitude_recorded, longitude_recorded,
              notes, excluded::int, penguin_count, penguin_present::int, proximity_category, created_at, updated_at, user_id
       FROM sample_group_metadata WHERE id = $1`,
      [event.id],
    );
    expect(group).toMatchObject({
      human_readable_sample_id: sampleId,
      loc_id: '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c01',
      collection_date: collectionDate,
      collection_datetime_utc: `${collectionDate}T09:30:00Z`,
      org_id: event.org_id,
      latitude_recorded: null,
      longitude_recorded: null,
      notes: null,
      excluded: 0,
      penguin_count: null,
      penguin_present: 0,
      proximity_category: null,
    });
    expect(group.user_id).toBeTruthy();
    expect(String(group.updated_at)).toMatch(/[+-]\d\d:\d\d$/);

    // the moves opened the folders the nodes went into: the event shows where it went
    for (const folder of ['Ice edge', 'Transect A']) expect(await tree.getByRole('treeitem', { name: folder }).getAttribute('aria-expanded')).toBe('true');
    await tree.getByRole('treeitem', { name: sampleId }).waitFor();
    await page.mouse.move(0, 0);
    for (const theme of ['Light', 'Dark'] as const) {
      await chooseTheme(page, theme);
      await page.waitForTimeout(600); // the theme's colour transitions and the menu's exit
      await page.screenshot({ path: join(SHOTS, `tree-moved-${theme.toLowerCase()}.png`) });
    }
    await chooseTheme(page, 'Light');
    // the card of the event
    await tree.getByRole('button', { name: sampleId, exact: true }).click();
    const card = page.getByRole('main', { name: 'Sample view' });
    await card.getByText(`Sample Group UUID: ${event.id}`).waitFor();
    // the card's body is at most 24 rem high and scrolls by itself
    const body = card.getByLabel('Sample metadata');
    expect(await body.evaluate((b) => [getComputedStyle(b).maxHeight, getComputedStyle(b).overflowY, b.scrollHeight > b.clientHeight])).toEqual([
      '384px',
      'auto',
      true,
    ]);
    expect(await card.getByLabel('Time (UTC):').inputValue()).toBe('09:30:00');

    const column = (name: string) => async () => (await one<NodeRow>(`SELECT ${name} AS v FROM sample_group_metadata WHERE id = $1`, [event.id])).v;
    const poll = { timeout: 30_000 };
    await card.getByLabel('Notes:').fill('Brash ice along the shore');
    await card.getByLabel('Latitude:').click(); // leaves the notes
    await expect.poll(column('notes'), poll).toBe('Brash ice along the shore');
    await card.getByLabel('Proximity:').click();
    await page.getByRole('option', { name: 'Far2' }).click();
    await expect.poll(column('proximity_category'), poll).toBe('Far2');
    await card.getByLabel('Latitude:').fill('91');
    await card.getByText('Invalid latitude. Must be between -90 and 90.').waitFor();
    await card.getByLabel('Longitude:').click();
    expect(await card.getByLabel('Latitude:').inputValue()).toBe('');
    await card.getByLabel('Latitude:').fill('-77.55');
    await card.getByLabel('Longitude:').fill('166.17');
    await card.getByLabel('Penguin Count:').click();
    await expect.poll(column('latitude_recorded'), poll).toBe(-77.55);
    await expect.poll(column('longitude_recorded'), poll).toBe(166.17);
    await card.getByLabel('Penguin Count:').fill('240');
    await card.getByLabel('Notes:').click();
    await expect.poll(column('penguin_count::int'), poll).toBe(240);
    await card.getByRole('switch', { name: 'Penguins Present:' }).click();
    await expect.poll(column('penguin_present::int'), poll).toBe(1);
    await card.getByRole('switch', { name: 'Excluded:' }).click();
    await expect.poll(column('excluded::int'), poll).toBe(1);
    await card.getByRole('switch', { name: 'Excluded:' }).click();
    await expect.poll(column('excluded::int'), poll).toBe(0);
    await tree.getByRole('img', { name: 'Penguin' }).waitFor(); // the tree redraws the event's icon

    // a change made in PostgreSQL reaches the open card
    await suite.standIn.pool.query("UPDATE sample_group_metadata SET notes = 'Corrected at the station' WHERE id = $1", [event.id]);
    await expect.poll(() => card.getByLabel('Notes:').inputValue(), poll).toBe('Corrected at the station');

    await page.mouse.move(0, 0);
    const shoot = async (file: string) => {
      await card.getByLabel('Sample metadata').evaluate((body) => body.scrollTo(0, 0));
      await page.waitForTimeout(600); // the theme's colour transitions and the menu's exit
      await page.screenshot({ path: join(SHOTS, file) });
    };
    await chooseTheme(page, 'Light');
    await shoot('tree-card-light.png');
    await chooseTheme(page, 'Dark');
    await shoot('tree-card-dark.png');
    await chooseTheme(page, 'Light');
  });

  test('a viewer sees the card with every field disabled and the tree without action buttons', async () => {
    const page = await signedIn('viewer');
    const tree = page.getByRole('tree', { name: 'Samples' });
    await tree.getByRole('button', { name: 'Ice edge', exact: true }).waitFor({ timeout: 30_000 });
    expect(await page.getByRole('button', { name: /^Actions for/ }).count()).toBe(0);
    for (const name of ['New Sampling Event', 'New Folder', 'New Container']) expect(await page.getByRole('button', { name }).isDisabled()).toBe(true);
    await tree.getByRole('button', { name: 'Ice edge', exact: true }).click();
    await tree.getByRole('button', { name: 'Transect A', exact: true }).click();
    await tree.getByRole('button', { name: sampleId, exact: true }).click();
    const card = page.getByRole('main', { name: 'Sample view' });
    await card.getByText(sampleId, { exact: true }).first().waitFor();
    for (const name of ['Time (UTC):', 'Open time picker', 'Notes:', 'Proximity:', 'Latitude:', 'Longitude:', 'Penguin Count:', 'Penguins Present:', 'Excluded:']) {
      expect(await card.getByLabel(name, { exact: true }).isDisabled(), name).toBe(true);
    }
  });

  test('the filters dialog shows the chosen locations as chips that take them out again', async () => {
    const page = await signedIn('researcher');
    await page.getByRole('button', { name: 'Filters' }).click();
    const dialog = page.getByRole('dialog', { name: 'Filters' });
    const locations = dialog.getByRole('combobox', { name: 'Locations' });
    expect(await locations.textContent()).toBe('Search locations...');
    await locations.click();
    await page.getByPlaceholder('Search location...').fill('royds');
    await page.getByRole('option', { name: 'Cape Royds' }).click();
    await page.keyboard.press('Escape');
    expect(await locations.textContent()).toBe('Selected (1)');
    const chip = dialog.getByRole('button', { name: 'Remove Cape Royds' });
    await page.mouse.move(0, 0);
    for (const choice of ['light', 'dark']) {
      await page.evaluate((c) => {
        document.documentElement.classList.remove('light', 'dark');
        document.documentElement.classList.add(c);
      }, choice);
      await page.waitForTimeout(600); // the theme's colour transitions
      await page.screenshot({ path: join(SHOTS, `tree-filters-${choice}.png`) });
    }
    await chip.click();
    expect(await locations.textContent()).toBe('Search locations...');
    expect(await chip.count()).toBe(0);
  });

  test('deleting a folder deletes everything below it', async () => {
    const page = await signedIn('lead');
    const tree = page.getByRole('tree', { name: 'Samples' });
    await tree.getByRole('button', { name: 'Ice edge', exact: true }).waitFor({ timeout: 30_000 });
    await page.screenshot({ path: join(SHOTS, 'tree-globe-light.png') });
    await nodeAction(page, 'Ice edge', 'Delete');
    await tree.getByRole('button', { name: 'Ice edge', exact: true }).waitFor({ state: 'detached' });
    await expect.poll(() => sql('SELECT name FROM file_nodes'), { timeout: 30_000 }).toEqual([{ name: 'Query box' }]);
    await expect.poll(() => sql('SELECT id FROM sample_group_metadata'), { timeout: 30_000 }).toEqual([]);
  });
});
