// One chart card: the stacked bars of the reads per taxon for each group, with an editable title
// and caption.
import { useState } from 'react';
import { Bar, BarChart, CartesianGrid, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis, type TooltipContentProps } from 'recharts';
import type { ChartRecord } from './aggregateReads';
import { LeaderTick } from './leaderLabel';

export const CHART_BACKGROUND = '#333333';
export const DEFAULT_CAPTION = 'Visualization made with Brinewell';

export interface ChartRendererProps {
  chartData: ChartRecord[];
  chartTitle: string;
  showAsIntraPercent: boolean;
  taxaColors: ReadonlyMap<string, string>;
  xAxisKey: string;
}

const locale = (value: number) => value.toLocaleString();
export const axisTick = (intra: boolean) => (value: number) => (intra ? `${(value * 100).toFixed(0)}%` : locale(value));
export const tooltipValue = (intra: boolean, value: number) => (intra ? `${(value * 100).toFixed(2)}%` : `${locale(value)} reads`);

/** A text that turns into a field on a click and keeps what was typed when the field is left. */
function EditableText({ value, onChange, className, label }: { value: string; onChange(text: string): void; className: string; label: string }) {
  const [editing, setEditing] = useState(false);
  if (editing)
    return (
      <input
        autoFocus
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onBlur={() => setEditing(false)}
        onKeyDown={(e) => e.key === 'Enter' && setEditing(false)}
        className={`w-full rounded border border-white/30 bg-white/10 px-2 py-1 text-white outline-none focus:border-white/60 ${className}`}
      />
    );
  return (
    <button type="button" title="Click to edit" onClick={() => setEditing(true)} className={`block w-full cursor-text text-left text-white ${className}`}>
      {value}
    </button>
  );
}

function ChartTooltip({ active, payload, label, xAxisKey, intra }: TooltipContentProps<number, string> & { xAxisKey: string; intra: boolean }) {
  if (!active || !payload?.length) return null;
  return (
    <div className="rounded-md border border-white/20 bg-neutral-900/95 px-3 py-2 text-xs text-white shadow-lg" role="tooltip">
      <p className="mb-1 font-semibold">{`${xAxisKey}: ${label}`}</p>
      <ul className="grid gap-0.5">
        {[...payload].reverse().map((entry) => (
          <li key={String(entry.dataKey)} className="flex items-center gap-2">
            <span className="inline-block h-2.5 w-2.5 rounded-sm" style={{ background: entry.color }} />
            <span>{`${entry.name}: ${tooltipValue(intra, Number(entry.value))}`}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function ChartRenderer({ chartData, chartTitle, showAsIntraPercent, taxaColors, xAxisKey }: ChartRendererProps) {
  const [title, setTitle] = useState(chartTitle);
  const [caption, setCaption] = useState(DEFAULT_CAPTION);
  const taxa = [...taxaColors.keys()].filter((name) => name !== xAxisKey);
  return (
    <section aria-label={title} className="w-full rounded-xl p-6 shadow-lg" style={{ background: CHART_BACKGROUND, color: '#ffffff' }}>
      <header className="mb-4">
        <EditableText label="Chart title" value={title} onChange={setTitle} className="text-xl font-semibold" />
        <p className="mt-1 text-sm text-white/70">{showAsIntraPercent ? 'Intra-sample percentages' : 'Filtered reads'}</p>
      </header>
      <div style={{ width: '100%', minHeight: 900, height: 900 }}>
        <ResponsiveContainer width="100%" height="100%" minHeight={900}>
          <BarChart
            data={chartData}
            stackOffset={showAsIntraPercent ? 'expand' : 'none'}
            margin={{ top: 20, right: 120, bottom: 250, left: 60 }}
            style={{ background: CHART_BACKGROUND }}
          >
            <Legend verticalAlign="top" align="center" iconType="wye" itemSorter={null} wrapperStyle={{ color: '#ffffff', paddingBottom: 12 }} />
            <CartesianGrid strokeDasharray="3 3" stroke="#999999" />
            <XAxis dataKey={xAxisKey} stroke="#ffffff" interval={0} height={150} tick={<LeaderTick />} tickLine={false} />
            <YAxis
              stroke="#ffffff"
              tick={{ fill: '#ffffff' }}
              tickFormatter={axisTick(showAsIntraPercent)}
              label={{ value: showAsIntraPercent ? 'Percentage' : 'Reads', angle: -90, position: 'insideLeft', dx: -20, fill: '#ffffff' }}
            />
            <Tooltip
              cursor={{ fill: 'rgba(255,255,255,0.08)' }}
              content={(props) => <ChartTooltip {...(props as TooltipContentProps<number, string>)} xAxisKey={xAxisKey} intra={showAsIntraPercent} />}
            />
            {taxa.map((name) => (
              <Bar key={name} dataKey={name} name={name} stackId="taxa" fill={taxaColors.get(name)} radius={4} isAnimationActive={false} />
            ))}
          </BarChart>
        </ResponsiveContainer>
      </div>
      <footer className="mt-2">
        <EditableText label="Chart caption" value={caption} onChange={setCaption} className="text-sm text-white/80" />
      </footer>
    </section>
  );
}
