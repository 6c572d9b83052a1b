// @vitest-environment happy-dom
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { createQueryLayer } from '../db/query';
import { TaxonomicRank } from '../db/schema/enums';
import { CAPE, ORG, USER, pageFixture, type PageFixture } from '../test/pageFixture';
import { aggregateReads } from './aggregateReads';
import { tooltipValue } from './ChartRenderer';
import { hueOf, taxaColours } from './colours';
import { exportPdf, exportPng, type ExportDeps } from './exports';
import { groupKeyOf, sortByLabel, withKeys } from './grouping';
import { resultRowsQuery, type ResultFilters, type ResultRow } from './queries';
import { INITIAL_QUERY_STATE } from './queryState';
import { ancestorPath, buildTaxonomyMap, findAncestorAtRank, lowestCommonAncestor, taxonDistance } from './taxonomy';
import { chartsOf } from './useQueryResults';

// root 1 > genus 10 > subgenus 11 > species 12; genus 20 > species 21; genera 30 and 40; 50 <-> 51 loop
const taxonomy = buildTaxonomyMap([
  { id: '1', parent_id: 1, tax_name: 'root', rank: 'root' },
  { id: '10', parent_id: 1, tax_name: 'Phaeocystis', rank: 'genus' },
  { id: '11', parent_id: 10, tax_name: 'Phaeocystis sub', rank: 'subgenus' },
  { id: '12', parent_id: 11, tax_name: 'Phaeocystis antarctica', rank: 'species' },
  { id: '20', parent_id: 1, tax_name: 'Fragilariopsis', rank: 'genus' },
  { id: '21', parent_id: 20, tax_name: 'Fragilariopsis cylindrus', rank: 'species' },
  { id: '30', parent_id: 1, tax_name: 'Chaetoceros', rank: 'genus' },
  { id: '40', parent_id: 1, tax_name: 'Thalassiosira', rank: 'genus' },
  { id: '50', parent_id: 51, tax_name: 'loop a', rank: 'species' },
  { id: '51', parent_id: 50, tax_name: 'loop b', rank: 'class' },
  { id: 'x', parent_id: 1, tax_name: 'not a number', rank: 'species' },
]);

describe('taxonomy walks', () => {
  test('paths, ranks, common ancestors and distances', () => {
    expect(ancestorPath(taxonomy, 12)).toEqual([12, 11, 10, 1]);
    expect(findAncestorAtRank(taxonomy, 12, 'genus')).toBe(10);
    expect(findAncestorAtRank(taxonomy, 10, 'genus')).toBe(10);
    expect(findAncestorAtRank(taxonomy, 12, 'family')).toBeUndefined();
    expect(findAncestorAtRank(taxonomy, 999, 'genus')).toBeUndefined();
    expect(lowestCommonAncestor(taxonomy, 12, 21)).toBe(1);
    expect(taxonDistance(taxonomy, 12, 21)).toBe(5);
    expect(taxonDistance(taxonomy, 12, 10)).toBe(2);
    expect(taxonDistance(taxonomy, 12, 999)).toBe(999);
    expect(taxonomy.get(0)?.tax_name).toBe('not a number');
  });

  test('a cycle in the taxonomy ends every walk', () => {
    expect(ancestorPath(taxonomy, 50)).toEqual([50, 51]);
    expect(findAncestorAtRank(taxonomy, 50, 'genus')).toBeUndefined();
    expect(lowestCommonAncestor(taxonomy, 50, 12)).toBeUndefined();
    expect(taxonDistance(taxonomy, 51, 50)).toBe(1);
  });
});

describe('taxon colours', () => {
  const taxon = (tax_id: number | null, tax_name: string) => ({ tax_id, tax_name });

  test('the first shade groups get the hues 0, 137.508, 275.016, then about 52.52', () => {
    expect([0, 1, 2].map(hueOf)).toEqual([0, 137.508, 275.016]);
    expect(hueOf(3)).toBeCloseTo(52.524, 9);
    const colours = taxaColours(
      [taxon(21, 'F. cylindrus'), taxon(30, 'Chaetoceros'), taxon(20, 'Fragilariopsis'), taxon(40, 'Thalassiosira'), taxon(12, 'P. antarctica')],
      taxonomy,
      'genus',
    );
    expect([...colours.entries()]).toEqual([
      ['F. cylindrus', 'hsl(0, 70%, 55%)'],
      ['Chaetoceros', 'hsl(137.508, 70%, 60%)'],
      ['Fragilariopsis', 'hsl(0, 70%, 60%)'],
      ['Thalassiosira', 'hsl(275.016, 70%, 60%)'],
      ['P. antarctica', `hsl(${hueOf(3)}, 70%, 50%)`],
    ]);
  });

  test('a species two levels below its genus at 50 %, the genus at 60 %; unknown ids and a cycle take their own hue at 60 %', () => {
    const colours = taxaColours(
      [taxon(12, 'P. antarctica'), taxon(10, 'Phaeocystis'), taxon(777, 'stray'), taxon(50, 'loop a'), taxon(null, 'no id')],
      taxonomy,
      'genus',
    );
    expect(colours.get('P. antarctica')).toBe('hsl(0, 70%, 50%)');
    expect(colours.get('Phaeocystis')).toBe('hsl(0, 70%, 60%)');
    expect(colours.get('stray')).toBe('hsl(137.508, 70%, 60%)');
    expect(colours.get('loop a')).toBe('hsl(275.016, 70%, 60%)');
    // a missing id counts as the root (1), which lies above the shade rank
    expect(colours.get('no id')).toBe(`hsl(${hueOf(3)}, 70%, 60%)`);
  });
});

const result = (
  loc_id: string,
  tax_name: string,
  reads: number | null,
  proximity: string | null = 'Close',
  collection_date: string | null = '2024-01-05',
): ResultRow => ({
  tax_id: 1,
  tax_name,
  rank: 'species',
  reads,
  coverage: 1,
  proximity_category: proximity,
  sample_id: 's',
  loc_id,
  collection_date,
  proximity_group: proximity,
});
const labels = new Map([
  [CAPE.id, 'Cape Royds'],
  ['loc-bird', 'Cape Bird'],
]);

describe('grouping and aggregation', () => {
  test('with the intra flag, 30 and 10 reads become 75.00% and 25.00%; without it the sums', () => {
    const rows = withKeys([result(CAPE.id, 'A', 20), result(CAPE.id, 'B', 10), result(CAPE.id, 'A', 10), result('loc-bird', 'A', null)], 'location', labels);
    const intra = aggregateReads(rows, true, 'groupKey');
    expect(intra).toEqual([
      { location: 'Cape Royds', A: 0.75, B: 0.25 },
      { location: 'Cape Bird', A: 0 },
    ]);
    expect([tooltipValue(true, intra[0].A as number), tooltipValue(true, intra[0].B as number)]).toEqual(['75.00%', '25.00%']);
    expect(aggregateReads(rows, false, 'groupKey')[0]).toEqual({ location: 'Cape Royds', A: 30, B: 10 });
    expect(aggregateReads([{ tax_name: 'A', reads: 1, key: null }], false, 'key')).toEqual([{ location: 'N/A', A: 1 }]);
  });

  test.each<[string, Parameters<typeof groupKeyOf>[0], ResultRow, string]>([
    ['a location missing from the list is "Unknown"', 'location', result('gone', 'A', 1), 'Unknown'],
    ['location and proximity', 'locationAndProximity', result(CAPE.id, 'A', 1, 'Far1'), 'Cape Royds (Far1)'],
    ['location, proximity and date', 'locationProximityAndDate', result(CAPE.id, 'A', 1, 'Far2', '2024-03-05'), 'Cape Royds (Far2) - 2024-03-05'],
    ['no proximity, no date', 'locationProximityAndDate', result(CAPE.id, 'A', 1, null, null), 'Cape Royds (UnknownProx) - 1970-01-01'],
    ['an unreadable date', 'locationProximityAndDate', result(CAPE.id, 'A', 1, 'Close', 'soon'), 'Cape Royds (Close) - NoDate'],
  ])('key: %s', (_case, grouping, row, key) => {
    expect(groupKeyOf(grouping, row, labels)).toBe(key);
  });

  test('location and proximity records sort by label, then by the whole key', () => {
    const sorted = sortByLabel([
      { location: 'Cape Royds (Far1)' },
      { location: 'Cape Bird (Far2)' },
      { location: 'Cape Royds (Close)' },
      { location: 'Cape Bird (Close)' },
    ]);
    expect(sorted.map((r) => r.location)).toEqual(['Cape Bird (Close)', 'Cape Bird (Far2)', 'Cape Royds (Close)', 'Cape Royds (Far1)']);
  });

  test('"Split by Proximity" puts "Close" in the first chart and "Far1" and "Far2" in the second', () => {
    const rows = [result(CAPE.id, 'A', 5, 'Close'), result(CAPE.id, 'A', 7, 'Far1'), result('loc-bird', 'B', 3, 'Far2'), result('loc-bird', 'A', 2, 'Close')];
    expect(chartsOf('proximity', rows, labels, false)).toEqual([
      {
        title: 'Close Samples',
        data: [
          { location: 'Cape Royds', A: 5 },
          { location: 'Cape Bird', A: 2 },
        ],
      },
      {
        title: 'Non-Close Samples',
        data: [
          { location: 'Cape Royds', A: 7 },
          { location: 'Cape Bird', B: 3 },
        ],
      },
    ]);
    expect(chartsOf('location', [], labels, false)).toEqual([{ title: 'All Samples (Close + Far...)', data: [] }]);
  });
});

describe('the result-row query', () => {
  let page: PageFixture;
  beforeAll(async () => {
    page = await pageFixture();
    const groups: [string, string, string | null, number, string][] = [
      ['g-close', '2024-01-05', 'Close', 0, CAPE.id],
      ['g-far', '2024-02-10', 'Far1', 0, 'loc-bird'],
      ['g-excluded', '2024-01-06', 'Close', 1, CAPE.id],
      ['g-noprox', '2024-01-07', null, 0, CAPE.id],
    ];
    for (const [id, date, proximity, excluded, loc] of groups)
      await page.db.execute(
        `INSERT INTO sample_group_metadata (id, org_id, user_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present, proximity_category)
         VALUES (?, ?, ?, ?, ?, ?, '2024-01-01', ?, 0, ?)`,
        [id, ORG, USER, id, date, loc, excluded, proximity],
      );
    const reports: [string, string, string, number, number, string][] = [
      ['r1', 'g-far', 'Fragilariopsis cylindrus', 10, 0.9, 'species'],
      ['r2', 'g-close', 'Phaeocystis antarctica', 5, 0.5, 'species'],
      ['r3', 'g-close', 'Chaetoceros', 50, 0.4, 'genus'],
      ['r4', 'g-close', 'Rare one', 0.5, 0.49, 'species'],
      ['r5', 'g-excluded', 'Excluded one', 20, 1, 'species'],
      ['r6', 'g-noprox', 'Unplaced one', 20, 1, 'species'],
    ];
    for (const [id, sample, name, percentage, coverage, rank] of reports)
      await page.db.execute(
        `INSERT INTO processed_kraken_uniq_report (id, percentage, reads, tax_reads, kmers, duplication, coverage, tax_id, rank, tax_name, processed_data_id, user_id, org_id, sample_id, e_score)
         VALUES (?, ?, 100, 100, 100, 1, ?, 1, ?, ?, 'run', ?, ?, ?, 0)`,
        [id, percentage, coverage, rank, name, USER, ORG, sample],
      );
  });
  afterAll(() => page.close());

  const names = async (f: Partial<ResultFilters>) =>
    (await resultRowsQuery(createQueryLayer(page.db), { ...INITIAL_QUERY_STATE, ...f }).execute()).map((r) => r.tax_name);

  test.each<[string, Partial<ResultFilters>, string[]]>([
    ['species at 1 % and more, by collection date; excluded and unplaced events contribute nothing', {}, ['Phaeocystis antarctica', 'Fragilariopsis cylindrus']],
    ['another rank', { selectedRank: TaxonomicRank.Genus }, ['Chaetoceros']],
    ['minimum percentage 0 keeps the rare one', { minReadPercentage: 0 }, ['Phaeocystis antarctica', 'Rare one', 'Fragilariopsis cylindrus']],
    ['minimum coverage 0 applies no coverage filter', { minReadPercentage: 0, minCoverage: 0 }, ['Phaeocystis antarctica', 'Rare one', 'Fragilariopsis cylindrus']],
    ['minimum coverage 0.5 keeps coverage of at least 0.5', { minReadPercentage: 0, minCoverage: 0.5 }, ['Phaeocystis antarctica', 'Fragilariopsis cylindrus']],
    ['an end date equal to a collection date keeps it', { endDate: '2024-01-05' }, ['Phaeocystis antarctica']],
    ['a start date equal to a collection date keeps it', { startDate: '2024-02-10' }, ['Fragilariopsis cylindrus']],
    ['chosen locations', { selectedLocations: ['loc-bird'] }, ['Fragilariopsis cylindrus']],
    ['no rows at the rank', { selectedRank: TaxonomicRank.Order }, []],
  ])('%s', async (_case, f, expected) => {
    expect(await names(f)).toEqual(expected);
  });

  test('a row carries the sample group fields and its proximity group', async () => {
    const [row] = await resultRowsQuery(createQueryLayer(page.db), { ...INITIAL_QUERY_STATE, selectedLocations: ['loc-bird'] }).execute();
    expect(row).toEqual({
      tax_id: 1,
      tax_name: 'Fragilariopsis cylindrus',
      rank: 'species',
      reads: 100,
      coverage: 0.9,
      proximity_category: 'Far1',
      sample_id: 'g-far',
      loc_id: 'loc-bird',
      collection_date: '2024-02-10',
      proximity_group: 'Far1',
    });
  });
});

describe('exports', () => {
  const element = document.createElement('div');
  const PNG = 'data:image/png;base64,' + btoa('\x89PNG fake');
  const deps = (answer: string | null, fail?: string) => {
    const calls: [string, unknown][] = [];
    const d: ExportDeps = {
      invoke: vi.fn(async (command: string, args?: unknown) => {
        calls.push([command, args]);
        if (command === 'plugin:fs|write_file' && fail) throw fail;
        return command === 'plugin:dialog|save' ? answer : null;
      }),
      capture: vi.fn(async () => PNG),
      pdfOf: vi.fn(async () => new Uint8Array([37, 80, 68, 70])),
    };
    return { d, calls };
  };
  afterEach(() => vi.restoreAllMocks());

  test.each([
    ['PNG', exportPng, { name: 'Image', extensions: ['png'] }, Array.from('\x89PNG fake', (c) => c.charCodeAt(0)), 'Charts saved to: /tmp/out.png'],
    ['PDF', exportPdf, { name: 'PDF', extensions: ['pdf'] }, [37, 80, 68, 70], 'PDF saved to: /tmp/out.png'],
  ])('%s: one filter, the bytes written to the chosen path, success logged', async (_kind, run, filter, bytes, logged) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const { d, calls } = deps('/tmp/out.png');
    await run(element, d);
    expect(calls[0]).toEqual(['plugin:dialog|save', { options: { filters: [filter] } }]);
    expect(calls[1][0]).toBe('plugin:fs|write_file');
    const args = calls[1][1] as { path: string; data: Uint8Array };
    expect(args.path).toBe('/tmp/out.png');
    expect(args.data).toBeInstanceOf(Uint8Array);
    expect([...args.data]).toEqual(bytes);
    expect(log).toHaveBeenCalledWith(logged);
  });

  test('a cancelled dialog writes nothing; a failed write ends quietly', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const cancelled = deps(null);
    await exportPng(element, cancelled.d);
    expect(cancelled.calls.map((c) => c[0])).toEqual(['plugin:dialog|save']);
    const failing = deps('/tmp/x.pdf', 'forbidden path: /tmp/x.pdf');
    await expect(exportPdf(element, failing.d)).resolves.toBeUndefined();
    expect(log).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('PDF export failed:', 'forbidden path: /tmp/x.pdf');
  });
});
