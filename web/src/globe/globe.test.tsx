// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { createQueryLayer } from '../db/query';
import { DEFAULT_FILTERS, useUiStore, type Filters } from '../state/uiStore';
import { CAPE, ORG, USER, pageFixture, type PageFixture } from '../test/pageFixture';
import { visiblePoints } from './points';
import { pointsQuery, type PointRow } from './queries';
import { RightSidebar } from './RightSidebar';
import { computeSummary, listedSpecies } from './summary';

const filters = (f: Partial<Filters> = {}): Filters => ({ ...DEFAULT_FILTERS, ...f });
const group = (loc_id: string, collection_date: string, excluded = 0) => ({ loc_id, collection_date, excluded });
const row = (id: string, lat: number | null = -77, long: number | null = 166): PointRow => ({ id, lat, long, label: id, char_id: id.toUpperCase() });

describe('points shown', () => {
  test.each<[string, PointRow[], ReturnType<typeof group>[], Partial<Filters>, string[]]>([
    ['a location without sampling events has no point', [row('a'), row('b')], [group('a', '2024-01-05')], {}, ['a']],
    ['only excluded events: no point', [row('a')], [group('a', '2024-01-05', 1)], {}, []],
    ['only excluded events with "Show Excluded": a point', [row('a')], [group('a', '2024-01-05', 1)], { showExcluded: true }, ['a']],
    ['missing latitude: no point', [row('a', null), row('b', -70, null)], [group('a', '2024-01-05'), group('b', '2024-01-05')], {}, []],
    ['an event on the end date counts', [row('a')], [group('a', '2024-01-31')], { endDate: '2024-01-31' }, ['a']],
    ['an event a day after the end date does not', [row('a')], [group('a', '2024-02-01')], { endDate: '2024-01-31' }, []],
    [
      'an event on the start date counts, the day before not',
      [row('a'), row('b')],
      [group('a', '2024-01-01'), group('b', '2023-12-31')],
      { startDate: '2024-01-01' },
      ['a'],
    ],
    ['an event without a date passes any bounds', [row('a')], [group('a', '')], { startDate: '2024-01-01', endDate: '2024-01-31' }, ['a']],
    ['points keep the query order', [row('b'), row('a')], [group('a', '2024-01-05'), group('b', '2024-01-05')], {}, ['b', 'a']],
  ])('%s', (_case, rows, groups, f, ids) => {
    expect(visiblePoints(rows, groups, filters(f)).map((p) => p.id)).toEqual(ids);
  });

  test('a point carries the location as lat, lng, name and id', () => {
    expect(visiblePoints([row('a', -77.5, 166.1)], [group('a', '2024-01-05')], filters())).toEqual([{ lat: -77.5, lng: 166.1, name: 'a', id: 'a' }]);
  });
});

describe('the points query', () => {
  let page: PageFixture;
  beforeEach(async () => {
    page = await pageFixture();
    await page.db.execute(
      `INSERT INTO sample_group_metadata (id, org_id, user_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
       VALUES ('g1', ?, ?, 'S1', '2024-01-31', ?, '2024-01-01', 0, 0), ('g2', ?, ?, 'S2', '2024-03-01', 'loc-bird', '2024-01-01', 0, 0),
              ('g3', ?, ?, 'S3', '2024-01-10', 'loc-off', '2024-01-01', 0, 0)`,
      [ORG, USER, CAPE.id, ORG, USER, ORG, USER],
    );
  });
  afterEach(() => page.close());

  const run = async (f: Partial<Filters>) => {
    const query = pointsQuery(createQueryLayer(page.db), filters(f));
    return { labels: (await query.execute()).map((r) => r.label), parameters: query.compile().parameters };
  };

  test.each<[string, Partial<Filters>, string[]]>([
    ['enabled locations only, by label', {}, ['Cape Bird', 'Cape Royds']],
    ['the end date includes its day', { endDate: '2024-01-31' }, ['Cape Royds']],
    ['a start date after every event of a location drops it', { startDate: '2024-02-01' }, ['Cape Bird']],
    ['a chosen location stays only itself', { selectedLocations: ['loc-bird'] }, ['Cape Bird']],
    ['a chosen location without an event in the bounds has no row', { selectedLocations: ['loc-bird'], endDate: '2024-02-01' }, []],
  ])('%s', async (_case, f, labels) => {
    expect((await run(f)).labels).toEqual(labels);
  });

  test('parameters bind as the chosen ids, the start date, the end date', async () => {
    const { parameters } = await run({ selectedLocations: ['x', 'y'], startDate: '2024-01-01', endDate: '2024-12-31' });
    expect(parameters).toEqual(['x', 'y', '2024-01-01', '2024-12-31']);
  });
});

describe('location summary figures', () => {
  const cast = (depth: number | null, temperature: number | null, salinity: number | null) => ({ depth, temperature, salinity });
  const species = (tax_name: string, percentage: number, rank = 'species') => ({ tax_name, percentage, rank });

  test('casts count down to exactly 2 m; 2.01 m and rows without depth never', () => {
    const s = computeSummary([cast(0.5, 1, 34), cast(2, 3, null), cast(2.01, 100, 100), cast(null, 100, 100)], [], [], 25);
    expect(s.average_temperature).toBe(2);
    expect(s.average_salinity).toBe(34);
    expect(computeSummary([cast(3, 1, 1)], [], [], 25)).toMatchObject({ average_temperature: null, average_salinity: null });
  });

  test('ammonium: average, min, max and count over the numeric values', () => {
    expect(computeSummary([], [{ ammonium: 1 }, { ammonium: 4 }, { ammonium: null }, { ammonium: 2.5 }], [], 25).ammonium_stats).toEqual({
      average: 2.5,
      min: 1,
      max: 4,
      count: 3,
    });
  });

  test.each<[string, number, ReturnType<typeof species>[], [string, number][]]>([
    ['exactly at the threshold is not counted', 25, [species('A', 25), species('B', 25.1)], [['B', 1]]],
    ['only the species rank counts', 25, [species('G', 90, 'genus'), species('A', 90)], [['A', 1]]],
    [
      'counts per name, largest first, ties in first order',
      0,
      [species('X', 5), species('Y', 5), species('Y', 6), species('Z', 7)],
      [
        ['Y', 2],
        ['X', 1],
        ['Z', 1],
      ],
    ],
    ['at 100 nothing is listed', 100, [species('A', 100)], []],
  ])('species: %s', (_case, threshold, rows, listed) => {
    expect(listedSpecies(computeSummary([], [], rows, threshold).species_data)).toEqual(listed);
  });

  test('of more than 100 species only the 100 with the largest counts are listed', () => {
    const rows = Array.from({ length: 120 }, (_, i) => species(`sp${i}`, 50));
    rows.push(species('sp119', 50), species('sp118', 50));
    const listed = listedSpecies(computeSummary([], [], rows, 25).species_data);
    expect(listed).toHaveLength(100);
    expect(listed.slice(0, 3)).toEqual([
      ['sp118', 2],
      ['sp119', 2],
      ['sp0', 1],
    ]);
    expect(listed[99]).toEqual(['sp97', 1]);
  });
});

describe('the right sidebar', () => {
  let page: PageFixture;
  const initialUi = useUiStore.getState();
  beforeEach(async () => {
    useUiStore.setState(initialUi, true);
    page = await pageFixture();
    const db = page.db;
    await db.execute(
      `INSERT INTO sample_group_metadata (id, created_at, org_id, user_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present) VALUES
       ('g1', '2024-01-01T00:00:01Z', ?, ?, 'CRO-1', '2024-01-05', ?, '2024-01-01', 0, 0),
       ('g2', '2024-01-01T00:00:02Z', ?, ?, 'CRO-2', '2024-02-05', ?, '2024-01-01', 1, 0)`,
      [ORG, USER, CAPE.id, ORG, USER, CAPE.id],
    );
    await db.execute(
      `INSERT INTO processed_data_improved (id, data_type, user_id, org_id, sample_id, processing_state) VALUES
       ('run-ctd', 'ctd', ?, ?, 'g1', 'complete'), ('run-nh4', 'nutrient_ammonia', ?, ?, 'g1', 'error'),
       ('run-seq', 'sequence', ?, ?, 'g1', 'complete'), ('run-seq2', 'sequence', ?, ?, 'g2', 'complete')`,
      [USER, ORG, USER, ORG, USER, ORG, USER, ORG],
    );
    await db.execute(
      `INSERT INTO processed_ctd_rbr_data_values (id, depth, temperature, salinity, processed_data_id, user_id, org_id, sample_id) VALUES
       ('c1', 1, -1.5, 34.2, 'run-ctd', ?, ?, 'g1'), ('c2', 2, -1.0, 34.4, 'run-ctd', ?, ?, 'g1'), ('c3', 10, 5, 1, 'run-ctd', ?, ?, 'g1')`,
      [USER, ORG, USER, ORG, USER, ORG],
    );
    await db.execute(
      `INSERT INTO processed_nutrient_ammonia_data (id, processed_data_id, user_id, org_id, sample_id, ammonia, ammonium) VALUES
       ('n1', 'run-nh4', ?, ?, 'g1', 0, 0.5), ('n2', 'run-nh4', ?, ?, 'g1', 0, 1.5)`,
      [USER, ORG, USER, ORG],
    );
    const report = (id: string, run: string, sample: string, name: string, pct: number) =>
      db.execute(
        `INSERT INTO processed_kraken_uniq_report (id, percentage, reads, tax_reads, kmers, duplication, coverage, tax_id, rank, tax_name, processed_data_id, user_id, org_id, sample_id, e_score)
         VALUES (?, ?, 10, 10, 10, 1, 0.5, 1, 'species', ?, ?, ?, ?, ?, 0)`,
        [id, pct, name, run, USER, ORG, sample],
      );
    await report('r1', 'run-seq', 'g1', 'Phaeocystis antarctica', 40);
    await report('r2', 'run-seq', 'g1', 'Fragilariopsis cylindrus', 20);
    await report('r3', 'run-seq2', 'g2', 'Phaeocystis antarctica', 60);
  });
  afterEach(async () => {
    cleanup();
    await page.close();
  });

  test('nothing without a selection; a chosen location shows its cards and follows threshold and filters', async () => {
    const { container } = render(<RightSidebar />, { wrapper: page.wrapper });
    expect(container.innerHTML).toBe('');
    useUiStore.getState().setSelectedRightItem({ id: CAPE.id, lat: -77.5, long: 166.1, label: CAPE.label, char_id: CAPE.char_id });

    const aside = await screen.findByRole('complementary', { name: 'Location summary' });
    expect(within(aside).getByRole('heading', { name: 'Cape Royds' })).toBeTruthy();
    expect(aside.textContent).toContain('Location ID: CRO');
    expect(aside.textContent).toContain('Latitude: -77.5');
    await waitFor(() => expect(aside.textContent).toContain('Temperature: -1.25 °C'));
    expect(aside.textContent).toContain('Salinity: 34.30 PSU');
    expect(aside.textContent).toMatch(/Average: 1\.00 µmol\/L.*Minimum: 0\.50 µmol\/L.*Maximum: 1\.50 µmol\/L.*Samples: 2/);
    expect(aside.textContent).toContain('Showing taxa with >25% inter-sample read abundance');
    const species = () =>
      within(screen.getByRole('region', { name: 'Species Identified' }))
        .getAllByRole('listitem')
        .map((li) => li.textContent);
    await waitFor(() => expect(species()).toEqual(['Phaeocystis antarctica: 1 sample(s)']));
    expect(
      within(screen.getByRole('list', { name: 'Samples' }))
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual([expect.stringMatching(/^CRO-1Jan 5, 2024$/)]);

    fireEvent.change(screen.getByRole('slider', { name: 'Sequence Abundance Threshold' }), { target: { value: '15' } });
    await waitFor(() => expect(species()).toEqual(['Phaeocystis antarctica: 1 sample(s)', 'Fragilariopsis cylindrus: 1 sample(s)']));

    // the excluded event joins with "Show Excluded", with its mark and its report row
    useUiStore.getState().setFilters({ showExcluded: true });
    await waitFor(() => expect(species()[0]).toBe('Phaeocystis antarctica: 2 sample(s)'));
    expect(screen.getByText('(Excluded)')).toBeTruthy();

    // another location in the location filter: no samples, no cards
    useUiStore.getState().setFilters({ selectedLocations: ['loc-bird'] });
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Samples at this Location' })).toBeNull());
    expect(screen.queryByRole('region', { name: 'Average Measurements (First 2 Meters)' })).toBeNull();
    expect(screen.getByRole('region', { name: 'Sequence Abundance Threshold' }).textContent).toContain('>15%');

    // closing hides the sidebar entirely
    useUiStore.getState().toggleRightSidebar();
    await waitFor(() => expect(screen.queryByRole('complementary', { name: 'Location summary' })).toBeNull());
  });
});
