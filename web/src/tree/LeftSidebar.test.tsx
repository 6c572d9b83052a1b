// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { DEFAULT_FILTERS, useUiStore } from '../state/uiStore';
import { ThemeProvider } from '../theme/ThemeProvider';
import { addNode, addSamplingEvent, ORG, pageFixture, type PageFixture } from '../test/pageFixture';
import { LeftSidebar } from './LeftSidebar';
import { NOT_SYNCED_YET, WAITING_FOR_UPLOAD, changesToUploadText } from './SyncIndicators';
import type { SyncStatus } from '../sync/syncStatus';

let page: PageFixture;
afterEach(async () => {
  cleanup();
  useUiStore.setState({ errorMessage: null, selectedLeftItem: undefined, filters: DEFAULT_FILTERS });
  await page.close();
});

async function sidebar(role: string) {
  page = await pageFixture(role);
  await addNode(page.db, 'Field season');
  await addSamplingEvent(page.db, 'event', { parent: 'Field season', humanId: '2026-01-05-CRO-00-DEMO' });
  render(
    <ThemeProvider>
      <LeftSidebar />
    </ThemeProvider>,
    { wrapper: page.wrapper },
  );
  await screen.findByRole('treeitem', { name: 'Field season' });
}

const newEntries = () => ['New Sampling Event', 'New Folder', 'New Container'].map((name) => screen.getByRole('button', { name }) as HTMLButtonElement);

describe('permissions', () => {
  test('a viewer has no action buttons and the three "New" entries are disabled', async () => {
    await sidebar('viewer');
    expect(screen.queryAllByRole('button', { name: /^Actions for/ })).toEqual([]);
    expect(newEntries().map((b) => b.disabled)).toEqual([true, true, true]);
    expect((screen.getByRole('button', { name: 'Return to Globe' }) as HTMLButtonElement).disabled).toBe(false);
  });

  test('a researcher has the entries and an action button on each shown node', async () => {
    await sidebar('researcher');
    expect(newEntries().map((b) => b.disabled)).toEqual([false, false, false]);
    expect(screen.getAllByRole('button', { name: /^Actions for/ })).toHaveLength(1);
    // a click selects the folder and opens it
    fireEvent.click(screen.getByText('Field season'));
    expect(useUiStore.getState().selectedLeftItem?.id).toBe('Field season');
    await screen.findByRole('treeitem', { name: 'event' });
    expect(screen.getAllByRole('button', { name: /^Actions for/ })).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Return to Globe' }));
    expect(useUiStore.getState().selectedLeftItem).toBeUndefined();
  });
});

test('a new folder takes its trimmed name; an empty name is refused with a message', async () => {
  await sidebar('researcher');
  fireEvent.click(screen.getByRole('button', { name: 'New Folder' }));
  const name = await screen.findByLabelText('Folder Name');
  fireEvent.change(name, { target: { value: '   ' } });
  fireEvent.keyDown(name, { key: 'Enter' });
  expect(useUiStore.getState().errorMessage).toBe('Folder name is required.');

  fireEvent.change(name, { target: { value: '  Transect A  ' } });
  fireEvent.keyDown(name, { key: 'Enter' });
  await waitFor(() => expect(screen.queryByLabelText('Folder Name')).toBeNull());
  const [row] = await page.rows("SELECT * FROM file_nodes WHERE name = 'Transect A'");
  expect(row).toMatchObject({ org_id: ORG, parent_id: null, type: 'folder', sample_group_id: null, droppable: 1, version: 1 });
  expect(row.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  expect(row.updated_at).toBe(row.created_at);
  await screen.findByRole('treeitem', { name: 'Transect A' });
});

test('a name confirmed with Enter as soon as the dialog opens is stored, before its live queries have answered', async () => {
  await sidebar('researcher');
  fireEvent.click(screen.getByRole('button', { name: 'New Folder' }));
  const name = screen.getByLabelText('Folder Name');
  fireEvent.change(name, { target: { value: 'Ice edge' } });
  fireEvent.keyDown(name, { key: 'Enter' });
  await waitFor(() => expect(screen.queryByLabelText('Folder Name')).toBeNull());
  expect(useUiStore.getState().errorMessage).toBeFalsy();
  expect(await page.rows("SELECT org_id FROM file_nodes WHERE name = 'Ice edge'")).toEqual([{ org_id: ORG }]);
  await screen.findByRole('treeitem', { name: 'Ice edge' });
});

test.each([
  ['New Folder', 'Folder Name', 'folder'],
  ['New Container', 'Container Name', 'container'],
])('Enter pressed twice fast in "%s" stores one node', async (entry, field, type) => {
  await sidebar('researcher');
  fireEvent.click(screen.getByRole('button', { name: entry }));
  const name = screen.getByLabelText(field);
  fireEvent.change(name, { target: { value: 'Twice' } });
  fireEvent.keyDown(name, { key: 'Enter' });
  fireEvent.keyDown(name, { key: 'Enter' });
  await waitFor(() => expect(screen.queryByLabelText(field)).toBeNull());
  await screen.findByRole('treeitem', { name: 'Twice' });
  expect(await page.rows("SELECT type FROM file_nodes WHERE name = 'Twice'")).toEqual([{ type }]);
});

test('after "Move" the moved event shows inside its new folder, which opens, and stays selected', async () => {
  await sidebar('researcher');
  await addNode(page.db, 'Ice edge', { created: '2026-01-02T00:00:00.000Z' });
  await addNode(page.db, 'Inner', { parent: 'Ice edge', created: '2026-01-03T00:00:00.000Z' });
  await addNode(page.db, 'Empty', { parent: 'Inner', created: '2026-01-04T00:00:00.000Z' });
  fireEvent.click(await screen.findByRole('button', { name: 'Ice edge' }));
  fireEvent.click(await screen.findByRole('button', { name: 'Inner' }));
  fireEvent.click(screen.getByRole('button', { name: 'Inner' })); // closed again: the target lies in a closed folder
  expect(screen.queryByRole('treeitem', { name: 'Empty' })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Field season' }));
  fireEvent.click(await screen.findByRole('button', { name: 'event' }));
  expect(useUiStore.getState().selectedLeftItem?.id).toBe('event');

  fireEvent.pointerDown(screen.getByRole('button', { name: 'Actions for event' }), { button: 0, pointerType: 'mouse' });
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Move' }));
  const trigger = await screen.findByRole('combobox', { name: 'Select Folder' });
  fireEvent.keyDown(trigger, { key: 'Enter' });
  fireEvent.click(await screen.findByRole('option', { name: 'Empty' }));
  fireEvent.click(screen.getByRole('button', { name: 'Move' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

  const moved = await screen.findByRole('treeitem', { name: 'event' });
  expect(moved.parentElement?.closest('[role=treeitem]')?.getAttribute('aria-label')).toBe('Empty');
  for (const folder of ['Ice edge', 'Inner', 'Empty']) expect(screen.getByRole('treeitem', { name: folder }).getAttribute('aria-expanded'), folder).toBe('true');
  expect(moved.getAttribute('aria-selected')).toBe('true');
  expect(useUiStore.getState().selectedLeftItem?.id).toBe('event');
});

test('an empty tree says so', async () => {
  page = await pageFixture('researcher');
  render(
    <ThemeProvider>
      <LeftSidebar />
    </ThemeProvider>,
    { wrapper: page.wrapper },
  );
  await screen.findByText('No items to display');
});

test('deleting a folder clears a selection inside it, and deleting another node keeps it', async () => {
  await sidebar('lead');
  await addNode(page.db, 'Other folder', { created: '2026-01-02T00:00:00.000Z' });
  fireEvent.click(screen.getByText('Field season'));
  fireEvent.click(await screen.findByText('event'));
  expect(useUiStore.getState().selectedLeftItem?.id).toBe('event');
  const remove = async (name: string) => {
    fireEvent.keyDown(await screen.findByRole('button', { name: `Actions for ${name}` }), { key: 'Enter' });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('treeitem', { name })).toBeNull());
  };
  await remove('Other folder');
  await act(() => new Promise((r) => setTimeout(r, 50)));
  expect(useUiStore.getState().selectedLeftItem?.id).toBe('event');
  await remove('Field season');
  await waitFor(() => expect(useUiStore.getState().selectedLeftItem).toBeUndefined());
  expect(await page.rows("SELECT id FROM file_nodes WHERE id = 'event'")).toEqual([]);
});

const setStatus = (change: Partial<SyncStatus>) => act(() => (page.db as unknown as { setStatus(c: Partial<SyncStatus>): void }).setStatus(change));

test('"Synced" shows only once a full synchronisation is in place and while no local change waits for upload, online or not', async () => {
  await sidebar('researcher');
  await setStatus({ hasSynced: true });
  // the fixture's rows were written here, so they wait for upload
  await screen.findByText(WAITING_FOR_UPLOAD);
  expect(screen.getByText('Offline')).toBeTruthy();
  expect(screen.queryByText('Synced')).toBeNull();
  for (let tx = await page.db.getNextCrudTransaction(); tx; tx = await page.db.getNextCrudTransaction()) await tx.complete();
  await screen.findByText('Synced');
  await addNode(page.db, 'Transect B');
  await screen.findByText(WAITING_FOR_UPLOAD);
  expect(screen.queryByText('Synced')).toBeNull();
});

test('before a full synchronisation has put the rows in place, the page says so instead of "Synced"', async () => {
  await sidebar('researcher');
  for (let tx = await page.db.getNextCrudTransaction(); tx; tx = await page.db.getNextCrudTransaction()) await tx.complete();
  // offline, never synchronised (a restart cut off the first synchronisation, say)
  await screen.findByText(NOT_SYNCED_YET);
  // reachable: the download is about to begin
  await setStatus({ connected: true });
  await screen.findByText('Syncing...');
  await setStatus({ downloading: true });
  expect(screen.queryByText('Synced')).toBeNull();
  // the checkpoint applied: rows in place
  await setStatus({ downloading: false, hasSynced: true });
  await screen.findByText('Synced');
});

test('while "Syncing..." lasts, the changes still to upload show beside it and follow the queue', async () => {
  await sidebar('researcher');
  const queued = async () => Number((await page.rows<{ n: number }>('SELECT count(*) AS n FROM ps_crud'))[0]!.n);
  const status = setStatus;
  const before = await queued();
  expect(before).toBeGreaterThan(1);
  await status({ uploading: true });
  expect(screen.getByText('Syncing...')).toBeTruthy();
  await screen.findByText(changesToUploadText(before));
  // the upload takes the queue's first transaction: the count falls as its changes go, though
  // they leave the queue only at its end
  const tx = await page.db.getNextCrudTransaction();
  const first = (await tx!.entries()).length;
  await status({ uploadProgress: { transactionId: tx!.transactionId, sent: 1 } });
  await screen.findByText(changesToUploadText(before - 1));
  await status({ uploadProgress: { transactionId: tx!.transactionId, sent: first } });
  await screen.findByText(changesToUploadText(before - first));
  await tx!.complete();
  const after = await queued();
  expect(after).toBeLessThan(before);
  await screen.findByText(changesToUploadText(after), undefined, { timeout: 3000 });
  await status({ uploading: false });
  await screen.findByText(WAITING_FOR_UPLOAD);
  expect(screen.queryByText(/changes? to upload$/)).toBeNull();
});

test.each([
  [1, '1 change to upload'],
  [12_345, '12,345 changes to upload'],
  [1_000_000, '1,000,000 changes to upload'],
])('%i waiting reads %j', (n, text) => {
  expect(changesToUploadText(n)).toBe(text);
});

test("a new sampling event's empty fields are named even before the organisation has synchronised", async () => {
  await sidebar('researcher');
  // just after sign-in the organisation's row may not have come yet
  await act(() => page.db.execute('DELETE FROM organizations'));
  fireEvent.click(screen.getByRole('button', { name: 'New Sampling Event' }));
  fireEvent.click(await screen.findByRole('button', { name: 'Create' }));
  await waitFor(() => expect(useUiStore.getState().errorMessage).toBe('Collection date and location are required.'));
});
