import { describe, expect, test } from 'vitest';
import { chartedGroups, distributionData, hierarchyForest, INITIAL_SORT, listedRecords, rankGroups, sortAfterClick, summarize, type SortRule } from './analysis';
import { tooltipLabel, tooltipValue } from './DistributionCard';
import { formatCount, formatPercent } from './formats';
import { reportRow } from './reportFixture';

describe('summary record', () => {
  test.each([
    [
      'a root row by name',
      [reportRow({ tax_name: 'Root', rank: 'no rank', reads: 800, percentage: 80 }), reportRow({ tax_name: 'Bacteria' })],
      { classifiedReads: 800, unclassifiedReads: 200, totalReads: 1000, classificationRate: 80, uniqueTaxa: 1 },
    ],
    [
      'a root row by rank',
      [reportRow({ tax_name: 'cellular organisms', rank: 'Root', reads: 300, percentage: 75 }), reportRow({ tax_name: 'Bacteria' })],
      { classifiedReads: 300, unclassifiedReads: 100, totalReads: 400, classificationRate: 75, uniqueTaxa: 2 },
    ],
    [
      '"Life" as root',
      [reportRow({ tax_name: 'Life', reads: 1, percentage: 3 })],
      { classifiedReads: 1, unclassifiedReads: 32, totalReads: 33, classificationRate: 3, uniqueTaxa: 0 },
    ],
    [
      'the engine\'s "root" with counts as texts',
      [reportRow({ tax_name: 'root', rank: 'no rank', reads: '4031' as never, percentage: 80.62 }), reportRow({ tax_name: 'Viruses' })],
      { classifiedReads: 4031, unclassifiedReads: 969, totalReads: 5000, classificationRate: 80.62, uniqueTaxa: 1 },
    ],
    [
      'no root row',
      [reportRow({ tax_name: 'Bacteria', reads: 50, percentage: 50 })],
      { classifiedReads: 0, unclassifiedReads: 0, totalReads: 0, classificationRate: 0, uniqueTaxa: 1 },
    ],
    [
      'a root at 0 %',
      [reportRow({ tax_name: 'Root', reads: 0, percentage: 0 })],
      { classifiedReads: 0, unclassifiedReads: 0, totalReads: 0, classificationRate: 0, uniqueTaxa: 0 },
    ],
  ])('%s', (_case, rows, expected) => {
    expect(summarize(rows)).toEqual(expected);
  });

  test('no root shows zeros and a rate of 0.00%', () => {
    const summary = summarize([reportRow({ tax_name: 'Bacteria' })]);
    expect([formatCount(summary.totalReads), formatPercent(summary.classificationRate)]).toEqual(['0', '0.00%']);
  });
});

test.each([
  [1234567, '1,234,567'],
  [1.23456, '1.235'],
  ['4500', '4,500'],
  ['12.9 reads', '12'],
  [undefined, '0'],
])('count %j is written %j', (value, text) => {
  expect(formatCount(value)).toBe(text);
});

describe('rank groups and distribution cards', () => {
  const rows = [
    reportRow({ rank: 'no rank', tax_name: 'Root' }),
    reportRow({ rank: 'genus', tax_name: 'G1' }),
    reportRow({ rank: 'species', tax_name: 'S1' }),
    reportRow({ rank: 'genus', tax_name: 'G2' }),
    reportRow({ rank: 'NO RANK', tax_name: 'Odd' }),
  ];

  test('groups keep the order of first occurrence and rows in order; any "no rank" gets no card', () => {
    const groups = rankGroups(rows);
    expect(groups.map((g) => [g.rankBase, g.plotData.map((p) => p.taxon)])).toEqual([
      ['no rank', ['Root']],
      ['genus', ['G1', 'G2']],
      ['species', ['S1']],
      ['NO RANK', ['Odd']],
    ]);
    expect(chartedGroups(groups).map((g) => g.rankName)).toEqual(['genus', 'species']);
  });

  test('a card keeps the 20 largest of 25 taxa, coverage in percent, and axis tops rounded up', () => {
    const taxa = Array.from({ length: 25 }, (_, i) =>
      reportRow({ rank: 'species', tax_name: `T${i}`, percentage: (i * 7) % 25, coverage: 0.5, duplication: i === 3 ? 4.2 : i === 0 ? 9 : 1 }),
    );
    const data = distributionData(rankGroups(taxa)[0]!);
    expect(data.records).toHaveLength(20);
    expect(data.records.map((r) => r.percentage)).toEqual(Array.from({ length: 20 }, (_, i) => 24 - i));
    expect(data.records[0]!.cov).toBe(50);
    expect(data.leftMax).toBe(Math.ceil((24 + 50) * 1.1));
    // the largest duplication of the kept records (T0's 9 is dropped with T0)
    expect(data.rightMax).toBe(5);
    expect([data.min, data.max]).toEqual([5, 24]);
  });

  test('the right axis reaches at least 1', () => {
    expect(distributionData(rankGroups([reportRow({ duplication: 0 })])[0]!).rightMax).toBe(1);
  });

  test('a coverage of 0.85 shows as 85.00% in the tooltip', () => {
    const record = distributionData(rankGroups([reportRow({ tax_name: 'Vibrio', tax_reads: 1200, percentage: 12.5, coverage: 0.85, duplication: 1.5 })])[0]!)
      .records[0]!;
    expect(tooltipLabel(record)).toBe('Vibrio • Tax Reads: 1,200 • Percentage: 12.50% • Coverage: 85.00% • Duplication: 1.5x');
    expect([tooltipValue(record.cov, 'cov'), tooltipValue(record.dup, 'dup')]).toEqual(['85.00%', '1.5x']);
  });
});

describe('distribution table records', () => {
  const rows = [
    reportRow({ tax_name: 'Vibrio cholerae', rank: 'species', reads: 30, percentage: 3 }),
    reportRow({ tax_name: 'VIBRIONACEAE', rank: 'family', reads: 10, percentage: 9 }),
    reportRow({ tax_name: 'Escherichia', rank: 'genus', reads: 20, percentage: 1 }),
    reportRow({ tax_name: 'Aliivibrio', rank: 'genus', reads: 20, percentage: 2 }),
  ];
  const names = (search: string, rank: string, sort: SortRule) => listedRecords(rows, search, rank, sort).map((r) => r.taxon);

  test.each([
    ['', 'all', ['VIBRIONACEAE', 'Vibrio cholerae', 'Aliivibrio', 'Escherichia']],
    ['vibrio', 'all', ['VIBRIONACEAE', 'Vibrio cholerae', 'Aliivibrio']],
    ['VIBRIO', 'all', ['VIBRIONACEAE', 'Vibrio cholerae', 'Aliivibrio']],
    ['vibrio', 'genus', ['Aliivibrio']],
    ['', 'order', []],
  ])('search %j with rank %j', (search, rank, expected) => {
    expect(names(search, rank, INITIAL_SORT)).toEqual(expected);
  });

  test('header clicks: Reads ascending, again descending, then Name ascending; equal values keep their order', () => {
    let last: SortRule | null = null;
    const click = (key: 'reads' | 'taxon') => (last = sortAfterClick(key, last));
    expect(names('', 'all', click('reads'))).toEqual(['VIBRIONACEAE', 'Escherichia', 'Aliivibrio', 'Vibrio cholerae']);
    expect(names('', 'all', click('reads'))).toEqual(['Vibrio cholerae', 'Escherichia', 'Aliivibrio', 'VIBRIONACEAE']);
    expect(names('', 'all', click('taxon'))).toEqual(['Aliivibrio', 'Escherichia', 'Vibrio cholerae', 'VIBRIONACEAE']);
    expect(click('taxon')).toEqual({ key: 'taxon', direction: 'desc' });
    expect(click('taxon')).toEqual({ key: 'taxon', direction: 'asc' });
  });

  test('the first click on the initially sorted column sorts ascending', () => {
    expect(sortAfterClick('percentage', null)).toEqual({ key: 'percentage', direction: 'asc' });
  });
});

test('hierarchy forest: children in row order, unknown or own parents make top nodes', () => {
  const root = reportRow({ id: 'r', tax_name: 'Root' });
  const rows = [
    root,
    reportRow({ id: 'b', tax_name: 'Bacteria', parent_id: 'r' }),
    reportRow({ id: 'stray', tax_name: 'Stray', parent_id: 'gone' }),
    reportRow({ id: 'a', tax_name: 'Archaea', parent_id: 'r' }),
    reportRow({ id: 'e', tax_name: 'E. coli', parent_id: 'b' }),
    reportRow({ id: 'self', tax_name: 'Self', parent_id: 'self' }),
  ];
  const shape = (nodes: ReturnType<typeof hierarchyForest>): unknown[] => nodes.map((n) => (n.children.length ? [n.name, shape(n.children)] : n.name));
  expect(shape(hierarchyForest(rows))).toEqual([['Root', [['Bacteria', ['E. coli']], 'Archaea']], 'Stray', 'Self']);
});
