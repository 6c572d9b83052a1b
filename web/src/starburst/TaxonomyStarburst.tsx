// A zoomable sunburst of one classification report: a click on a taxon with children centres the
// chart on it, a click on the centre goes up one level, and "Reset" shows the whole report again.
import { select } from 'd3';
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  arcPath,
  chartRoot,
  childrenMap,
  focusAfterCentreClick,
  hasLabel,
  labelPath,
  layOut,
  RING_WIDTH,
  tooltipLines,
  VIEW_SIZE,
  type LaidOutNode,
  type ReportRow,
} from './layout';

interface TooltipState {
  lines: string[];
  x: number;
  y: number;
}

export default function TaxonomyStarburst({ data }: { data: readonly ReportRow[] }) {
  const svgRef = useRef<SVGSVGElement>(null);
  const [focus, setFocus] = useState<string | null>(null);
  const [tooltip, setTooltip] = useState<TooltipState | null>(null);
  const children = useMemo(() => childrenMap(data), [data]);
  const root = useMemo(() => chartRoot(data, children, focus), [data, children, focus]);

  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const chart = select(svg);
    chart.selectAll('*').remove();
    setTooltip(null);
    if (!root) return;
    const nodes = layOut(root);
    const showTip = (event: MouseEvent, node: LaidOutNode) => setTooltip({ lines: tooltipLines(node), x: event.clientX, y: event.clientY - 10 });

    const groups = chart.append('g').selectAll<SVGGElement, LaidOutNode>('g').data(nodes).join('g').attr('class', 'sunburst-node');
    groups
      .append('path')
      .attr('class', 'sunburst-arc')
      .attr('id', (n) => (n.data.id === undefined ? null : `arc-${n.data.id}`))
      .attr('d', (n) => arcPath(n))
      .attr('fill', (n) => n.colour)
      .attr('data-depth', (n) => n.depth)
      .style('cursor', (n) => (n.children ? 'pointer' : 'default'))
      .on('click', (_event, n) => {
        if (n.children && n.data.id !== undefined) setFocus(n.data.id);
      })
      .on('mouseenter', showTip)
      .on('mousemove', showTip)
      .on('mouseleave', () => setTooltip(null));

    const labelled = groups.filter((n) => hasLabel(n));
    labelled
      .append('path')
      .attr('id', (_n, i) => `sunburst-label-path-${i}`)
      .attr('d', (n) => labelPath(n))
      .attr('fill', 'none')
      .attr('stroke', 'none');
    labelled
      .append('text')
      .attr('class', 'sunburst-label')
      .attr('pointer-events', 'none')
      .attr('fill', '#1f2937')
      .append('textPath')
      .attr('href', (_n, i) => `#sunburst-label-path-${i}`)
      .attr('startOffset', '75%')
      .attr('text-anchor', 'middle')
      .text((n) => n.data.name);

    chart
      .append('circle')
      .attr('class', 'sunburst-centre')
      .attr('r', RING_WIDTH / 3)
      .attr('fill', 'transparent')
      .style('cursor', 'pointer')
      .on('click', () => setFocus(focusAfterCentreClick(root, children)));
  }, [root, children]);

  if (data.length === 0) {
    return <div className="flex h-[80vh] items-center justify-center text-muted-foreground">No hierarchy data available</div>;
  }

  return (
    <div className="relative mx-auto aspect-[5/4] w-full max-w-[1000px] rounded-lg" style={{ maxHeight: 800 }} data-testid="taxonomy-starburst">
      <button
        type="button"
        className="absolute right-2 top-2 z-10 rounded-md bg-blue-600 px-3 py-1.5 text-sm font-medium text-white shadow hover:bg-blue-700"
        onClick={() => setFocus(null)}
      >
        Reset
      </button>
      <svg
        ref={svgRef}
        role="img"
        aria-label="Taxonomy starburst"
        viewBox={`${-VIEW_SIZE / 2} ${-VIEW_SIZE / 2} ${VIEW_SIZE} ${VIEW_SIZE}`}
        className="h-full w-full"
        style={{ font: '10px sans-serif' }}
      />
      {tooltip && (
        <div
          role="tooltip"
          className="pointer-events-none fixed z-50 -translate-x-1/2 -translate-y-full whitespace-pre rounded-md border bg-popover px-3 py-1.5 text-xs text-popover-foreground shadow-md"
          style={{ left: tooltip.x, top: tooltip.y }}
        >
          {tooltip.lines.join('\n')}
        </div>
      )}
    </div>
  );
}
