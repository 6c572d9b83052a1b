// One rank's distribution: its 20 largest taxa by percentage, with coverage stacked on the
// percentage and the duplication on a logarithmic axis of its own.
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { capitalized, distributionData, type PlotRecord, type RankGroup } from './analysis';
import { formatCount, formatPercent } from './formats';

const WHITE = '#ffffff';

/** The tooltip's label line for one record. */
export const tooltipLabel = (r: PlotRecord) =>
  [
    r.taxon,
    `Tax Reads: ${formatCount(r.taxReads)}`,
    `Percentage: ${formatPercent(r.percentage)}`,
    `Coverage: ${formatPercent(r.cov)}`,
    `Duplication: ${formatCount(r.dup)}x`,
  ].join(' • ');

export const tooltipValue = (value: unknown, key: string) => (key === 'dup' ? `${formatCount(value)}x` : formatPercent(value));

export function DistributionCard({ group }: { group: RankGroup }) {
  const { records, leftMax, rightMax, min, max, avg } = distributionData(group);
  const curve = records.length === 1 ? 'linear' : 'monotone';
  // an area of one point has no width: its point shows as a dot
  const dot = records.length === 1 ? { r: 4, strokeWidth: 0, fillOpacity: 1 } : false;
  return (
    <section className="rounded-lg border border-neutral-800 bg-black p-4 text-white shadow-sm" aria-label={`${capitalized(group.rankName)} Distribution`}>
      <h3 className="mb-2 text-base font-semibold">{capitalized(group.rankName)} Distribution</h3>
      <ResponsiveContainer width="100%" height={240}>
        <AreaChart data={records} margin={{ top: 20, right: 20, bottom: 80, left: 20 }}>
          <CartesianGrid strokeDasharray="3 3" stroke="#333333" vertical={false} />
          <XAxis dataKey="taxon" interval={0} tickLine={false} axisLine={false} tickMargin={8} angle={-45} textAnchor="end" tick={{ fill: WHITE, fontSize: 12 }} />
          <YAxis yAxisId="left" domain={[0, leftMax]} tick={{ fill: WHITE }} tickLine={false} axisLine={false} />
          <YAxis yAxisId="right" orientation="right" scale="log" domain={[0.1, rightMax]} allowDataOverflow tick={{ fill: WHITE }} />
          <Tooltip
            contentStyle={{ background: 'rgba(0,0,0,0.8)', border: '1px solid white', color: WHITE }}
            labelStyle={{ color: WHITE }}
            itemStyle={{ color: WHITE }}
            labelFormatter={(_label, payload) => (payload?.[0] ? tooltipLabel(payload[0].payload as PlotRecord) : '')}
            formatter={(value, name, item) => [tooltipValue(value, String(item?.dataKey ?? name)), name]}
          />
          <Area
            yAxisId="left"
            type={curve}
            dataKey="percentage"
            dot={dot}
            name="Percentage"
            stackId="share"
            stroke="#2196f3"
            fill="#2196f3"
            fillOpacity={0.5}
            isAnimationActive={false}
          />
          <Area
            yAxisId="left"
            type={curve}
            dataKey="cov"
            dot={dot}
            name="Coverage"
            stackId="share"
            stroke="#4caf50"
            fill="#4caf50"
            fillOpacity={0.5}
            isAnimationActive={false}
          />
          <Area
            yAxisId="right"
            type={curve}
            dataKey="dup"
            dot={dot}
            name="Duplication"
            stroke="#ff9800"
            fill="#ff9800"
            fillOpacity={0.5}
            isAnimationActive={false}
          />
        </AreaChart>
      </ResponsiveContainer>
      <footer className="mt-2 flex flex-wrap gap-4 text-xs text-neutral-300">
        <span>Min: {formatPercent(min)}</span>
        <span>Max: {formatPercent(max)}</span>
        <span>Avg: {formatPercent(avg)}</span>
        <span>(Top 20 by percentage)</span>
      </footer>
    </section>
  );
}
