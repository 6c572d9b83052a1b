// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { reportRow } from '../views/taxonomy/reportFixture';
import type { ReportRow } from '../views/taxonomy/analysis';
import { deeperColour, FIRST_RING_PALETTE, hexToHsl, hslToHex } from './colours';
import { chartRoot, childrenMap, hasLabel, layOut, RING_WIDTH, type LaidOutNode } from './layout';
import TaxonomyStarburst from './TaxonomyStarburst';

afterEach(cleanup);

describe('colours', () => {
  // expected texts worked out apart from this code (HLS of the standard library, hue rounded)
  test.each([
    ['#ff6d55', '#fe6d56', '#fb6e59'],
    ['#ffec4d', '#feec4e', '#fbea51'],
    ['#b4ceff', '#b5cefe', '#b6cffd'],
    ['#2fffdc', '#31fddb', '#34fad9'],
  ])('%s gives %s at depth 2 and %s at depth 3', (first, second, third) => {
    expect(deeperColour(first, 2)).toBe(second);
    expect(deeperColour(second, 3)).toBe(third);
  });

  test.each([
    ['#ff6d55', { h: 8, s: 1, l: 2 / 3 }, '#ff6c55'],
    ['#808080', { h: 0, s: 0, l: 128 / 255 }, '#808080'],
    ['#123456', { h: 210, s: 0.6538, l: 0.2039 }, '#123456'],
  ])('%s as hue, saturation and lightness, and back', (hex, hsl, back) => {
    const got = hexToHsl(hex);
    expect(got.h).toBe(hsl.h);
    expect(got.s).toBeCloseTo(hsl.s, 3);
    expect(got.l).toBeCloseTo(hsl.l, 3);
    expect(hslToHex(got)).toBe(back);
  });

  test('saturation stops at 0', () => {
    expect(deeperColour('#808080', 5)).toBe('#808080');
    expect(hexToHsl(deeperColour('#c08080', 40)).s).toBe(0);
  });
});

const laid = (rows: ReportRow[], focus: string | null = null) => layOut(chartRoot(rows, childrenMap(rows), focus)!);
const byName = (nodes: LaidOutNode[], name: string) => nodes.find((n) => n.data.name === name)!;

describe('layout', () => {
  test('several top rows hang below a grey "dummyRoot"; one top row is the beige centre', () => {
    const two = laid([reportRow({ tax_name: 'A', tax_reads: 5 }), reportRow({ tax_name: 'B', tax_reads: 3 })]);
    expect([two[0]!.data.name, two[0]!.colour]).toEqual(['dummyRoot', '#ccc']);
    const one = laid([reportRow({ id: 'r', tax_name: 'Root', tax_reads: 1 }), reportRow({ tax_name: 'B', tax_reads: 3, parent_id: 'r' })]);
    expect([one[0]!.data.name, one[0]!.colour]).toEqual(['Root', '#f5f5dc']);
    expect(chartRoot([], new Map(), null)).toBeNull();
  });

  test('clades sum their reads, children go largest first and take the palette in turn, deeper rings fade', () => {
    const rows = [
      reportRow({ id: 'r', tax_name: 'Root', tax_reads: 2 }),
      ...Array.from({ length: 8 }, (_, i) => reportRow({ id: `c${i}`, tax_name: `C${i}`, tax_reads: 10 + i, parent_id: 'r' })),
      reportRow({ id: 'g', tax_name: 'G', tax_reads: 100, parent_id: 'c0' }),
      reportRow({ id: 'gg', tax_name: 'GG', tax_reads: 1, parent_id: 'g' }),
    ];
    const nodes = laid(rows);
    expect(nodes[0]!.value).toBe(2 + 101 + 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17);
    const ring = nodes.filter((n) => n.depth === 1);
    expect(ring.map((n) => n.data.name)).toEqual(['C0', 'C7', 'C6', 'C5', 'C4', 'C3', 'C2', 'C1']);
    expect(ring.map((n) => n.colour)).toEqual([...FIRST_RING_PALETTE, FIRST_RING_PALETTE[0]]);
    expect(byName(nodes, 'G').colour).toBe('#fe6d56');
    expect(byName(nodes, 'GG').colour).toBe('#fb6e59');
    // each ring is one band deep, angles share out the parent's range
    const c0 = byName(nodes, 'C0');
    expect([c0.y0, c0.y1]).toEqual([1, 2]);
    expect(c0.x1 - c0.x0).toBeCloseTo((2 * Math.PI * 111) / nodes[0]!.value!, 9);
  });

  test('a clade of 0 reads has an arc of no width and no label', () => {
    const nodes = laid([reportRow({ id: 'r', tax_name: 'Root', tax_reads: 4 }), reportRow({ tax_name: 'Z', tax_reads: 0, parent_id: 'r' })]);
    const z = byName(nodes, 'Z');
    expect(z.x1 - z.x0).toBe(0);
    expect(hasLabel(z)).toBe(false);
  });

  test('a 20-character name is labelled only from 120 units of middle-radius arc', () => {
    const name = 'Abcdefghijklmnopqrst';
    const middle = 1.5 * RING_WIDTH; // ring 1
    const band = (width: number) => ({ x0: 1, x1: 1 + width, y0: 1, y1: 2, data: { name } });
    expect(hasLabel(band(120 / middle))).toBe(true);
    expect(hasLabel(band(119.9 / middle))).toBe(false);
  });

  test('a parent chain that loops is cut rather than followed for ever', () => {
    const rows = [reportRow({ id: 'a', tax_name: 'A', parent_id: 'b' }), reportRow({ id: 'b', tax_name: 'B', parent_id: 'a' })];
    const root = chartRoot(rows, childrenMap(rows), 'a')!;
    expect(root.children.map((c) => [c.name, c.children.length])).toEqual([['B', 0]]);
  });
});

describe('the chart', () => {
  const rows = [
    reportRow({ id: 'root', tax_name: 'Root', rank: 'no rank', tax_reads: 10 }),
    reportRow({ id: 'bac', tax_name: 'Bacteria', rank: 'domain', tax_reads: 40, parent_id: 'root' }),
    reportRow({ id: 'pro', tax_name: 'Proteobacteria', rank: 'phylum', tax_reads: 30, parent_id: 'bac' }),
    reportRow({
      id: 'eco',
      tax_name: 'E. coli',
      rank: 'species',
      tax_reads: 20,
      parent_id: 'pro',
      percentage: 12.5,
      coverage: 0.25,
      duplication: 1.5,
      e_score: 0.9,
      tax_id: 562,
    }),
    reportRow({ id: 'arc', tax_name: 'Archaea', rank: 'domain', tax_reads: 5, parent_id: 'root' }),
  ];
  const centreName = (container: HTMLElement) => {
    const disc = container.querySelector<SVGPathElement>('.sunburst-arc[data-depth="0"]')!;
    return [disc.id, disc.getAttribute('fill')];
  };

  test('draws one arc per taxon with its id and colour, and labels where they fit', () => {
    const { container } = render(<TaxonomyStarburst data={rows} />);
    const arcs = [...container.querySelectorAll<SVGPathElement>('.sunburst-arc')];
    expect(arcs.map((a) => a.id)).toEqual(['arc-root', 'arc-bac', 'arc-arc', 'arc-pro', 'arc-eco']);
    expect(arcs.map((a) => a.getAttribute('fill'))).toEqual(['#f5f5dc', '#ff6d55', '#ffec4d', '#fe6d56', '#fb6e59']);
    expect(arcs.map((a) => a.style.cursor)).toEqual(['pointer', 'pointer', 'default', 'pointer', 'default']);
    expect([...container.querySelectorAll('.sunburst-label')].map((t) => t.textContent)).toContain('Bacteria');
  });

  test('a click on a taxon with children centres it, the centre goes up one level, "Reset" shows all', () => {
    const { container } = render(<TaxonomyStarburst data={rows} />);
    const arc = (id: string) => container.querySelector(`#arc-${id}`)!;
    act(() => void fireEvent.click(arc('eco'))); // a leaf: nothing changes
    expect(centreName(container)).toEqual(['arc-root', '#f5f5dc']);
    act(() => void fireEvent.click(arc('pro')));
    expect(centreName(container)).toEqual(['arc-pro', '#f5f5dc']);
    expect(container.querySelectorAll('.sunburst-arc')).toHaveLength(2);
    act(() => void fireEvent.click(container.querySelector('.sunburst-centre')!));
    expect(centreName(container)).toEqual(['arc-bac', '#f5f5dc']);
    act(() => void fireEvent.click(screen.getByRole('button', { name: 'Reset' })));
    expect(centreName(container)).toEqual(['arc-root', '#f5f5dc']);
    act(() => void fireEvent.click(container.querySelector('.sunburst-centre')!)); // no parent: the whole report
    expect(container.querySelectorAll('.sunburst-arc')).toHaveLength(5);
  });

  test('the tooltip gives the figures of the taxon under the mouse and goes when it leaves', () => {
    const { container } = render(<TaxonomyStarburst data={rows} />);
    const eco = container.querySelector('#arc-eco')!;
    act(() => void fireEvent.mouseEnter(eco, { clientX: 200, clientY: 150 }));
    const tip = screen.getByRole('tooltip');
    expect(tip.textContent!.split('\n')).toEqual([
      'E. coli',
      ' Taxonomic Rank: species',
      ' Reads:20',
      ' Percentage: 12.5',
      ' Coverage: 0.25',
      ' Duplication: 1.5',
      ' E-Score: 0.9',
      ' Taxonomy ID: 562',
    ]);
    expect([tip.style.left, tip.style.top]).toEqual(['200px', '140px']);
    act(() => void fireEvent.mouseLeave(eco));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  test('no rows: a message and no drawing', () => {
    const { container } = render(<TaxonomyStarburst data={[]} />);
    expect(screen.getByText('No hierarchy data available')).toBeTruthy();
    expect(container.querySelector('svg')).toBeNull();
  });
});
