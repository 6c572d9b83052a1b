// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import { reportRow } from './reportFixture';
import { TaxonomyAnalysisDialog } from './TaxonomyAnalysisDialog';

beforeAll(() => {
  // Recharts measures its container; happy-dom has no layout
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(cleanup);

const rows = [
  reportRow({ id: 'root', tax_name: 'Root', rank: 'no rank', reads: 800, tax_reads: 10, percentage: 80 }),
  reportRow({ id: 'bac', tax_name: 'Bacteria', rank: 'domain', reads: 600, tax_reads: 100, percentage: 60, parent_id: 'root', coverage: 0.85 }),
  reportRow({ id: 'vib', tax_name: 'Vibrio', rank: 'genus', reads: 450, tax_reads: 450, percentage: 45, parent_id: 'bac' }),
  reportRow({ id: 'ali', tax_name: 'Aliivibrio', rank: 'genus', reads: 50, tax_reads: 50, percentage: 5, parent_id: 'bac' }),
  reportRow({ id: 'unc', tax_name: 'unclassified', rank: 'no rank', reads: 200, tax_reads: 200, percentage: 20 }),
];

const open = (data = rows) => render(<TaxonomyAnalysisDialog data={data} sampleId="S-1" open onClose={vi.fn()} />);
const tab = (name: string) => fireEvent.mouseDown(screen.getByRole('tab', { name }), { button: 0 });
const figure = (title: string) =>
  within(screen.getByRole('group', { name: title }))
    .getAllByText(/./)
    .map((e) => e.textContent);
const tableNames = () =>
  screen
    .getAllByRole('row')
    .slice(1)
    .map((r) => r.querySelector('td')!.textContent);

test('no rows: no dialog, only "No data available"', () => {
  open([]);
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(screen.getByText('No data available')).toBeTruthy();
});

test('the summary shows the figures of the root row and a card per charted rank', () => {
  open();
  expect(screen.getByRole('dialog', { name: 'Taxonomic Classification Analysis' })).toBeTruthy();
  expect(screen.getByRole('tab', { name: 'Summary', selected: true })).toBeTruthy();
  expect(figure('Total Reads')).toEqual(['Total Reads', '1,000']);
  expect(figure('Classified')).toEqual(['Classified', '800', '80.00%']);
  expect(figure('Unclassified')).toEqual(['Unclassified', '200', '20.00%']);
  expect(figure('Unique Taxa')).toEqual(['Unique Taxa', '4']);
  expect(screen.getAllByRole('region').map((r) => r.getAttribute('aria-label'))).toEqual(['Domain Distribution', 'Genus Distribution']);
});

test('the distribution table searches, sorts on header clicks and shows the arrow of the last click', () => {
  open();
  tab('Taxonomy Distribution');
  const header = (name: string) => screen.getByRole('columnheader', { name: new RegExp(`^${name}`) });
  expect(tableNames()).toEqual(['Root', 'Bacteria', 'Vibrio', 'unclassified', 'Aliivibrio']);
  expect(screen.queryByText('↑')).toBeNull();
  expect(screen.queryByText('↓')).toBeNull();
  expect(within(screen.getAllByRole('row')[2]!).getByText('85.00%')).toBeTruthy();

  fireEvent.click(within(header('Reads')).getByRole('button'));
  expect(tableNames()).toEqual(['Aliivibrio', 'unclassified', 'Vibrio', 'Bacteria', 'Root']);
  expect(header('Reads').textContent).toBe('Reads↑');
  fireEvent.click(within(header('Reads')).getByRole('button'));
  expect(tableNames()).toEqual(['Root', 'Bacteria', 'Vibrio', 'unclassified', 'Aliivibrio']);
  expect(header('Reads').textContent).toBe('Reads↓');
  fireEvent.click(within(header('Name')).getByRole('button'));
  expect(tableNames()).toEqual(['Aliivibrio', 'Bacteria', 'Root', 'unclassified', 'Vibrio']);
  expect(header('Reads').textContent).toBe('Reads');

  fireEvent.change(screen.getByPlaceholderText('Search by taxonomy name...'), { target: { value: 'vibrio' } });
  expect(tableNames()).toEqual(['Aliivibrio', 'Vibrio']);
  fireEvent.change(screen.getByPlaceholderText('Search by taxonomy name...'), { target: { value: 'zzz' } });
  expect(
    screen
      .getAllByRole('row')
      .slice(1)
      .map((r) => r.textContent),
  ).toEqual(['No data available']);
});

test('the hierarchy opens top nodes only, and a click opens a folder', () => {
  open();
  tab('Taxonomy Hierarchy');
  expect(screen.getByText('Total nodes: 5')).toBeTruthy();
  const tree = screen.getByRole('tree');
  expect(
    within(tree)
      .getAllByRole('treeitem')
      .map((i) => i.getAttribute('aria-label')),
  ).toEqual(['Root', 'Bacteria', 'unclassified']);
  fireEvent.click(within(within(tree).getByRole('treeitem', { name: 'Bacteria' })).getAllByRole('button')[0]!);
  expect(
    within(tree)
      .getAllByRole('treeitem')
      .map((i) => i.getAttribute('aria-label')),
  ).toEqual(['Root', 'Bacteria', 'Vibrio', 'Aliivibrio', 'unclassified']);
  expect(within(tree).getByRole('treeitem', { name: 'Vibrio' }).textContent).toBe('Vibrio(genus)45.00%450 reads');
});

test('the starburst tab loads the chart without the unclassified row', async () => {
  open();
  tab('Taxonomy Starburst');
  await waitFor(() => expect(document.querySelectorAll('.sunburst-arc').length).toBeGreaterThan(0), { timeout: 10_000 });
  expect([...document.querySelectorAll('.sunburst-arc')].map((a) => a.id)).toEqual(['arc-root', 'arc-bac', 'arc-vib', 'arc-ali']);
});
