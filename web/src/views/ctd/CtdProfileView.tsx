// A cast's depth profile: one checkbox per variable the cast offers, and the chosen variables
// plotted against depth, which grows downwards.
import { useMemo, useState } from 'react';
import { CartesianGrid, Legend, ResponsiveContainer, Scatter, ScatterChart, Tooltip, XAxis, YAxis } from 'recharts';
import { depthAxisLabel, displayRows, horizontalAxisLabel, offeredVariables, seriesColour, seriesPoints, variableLabel, type CastRow } from './profile';

export function CtdProfileView({ data }: { data: readonly CastRow[] }) {
  const rows = useMemo(() => displayRows(data), [data]);
  const offered = useMemo(() => offeredVariables(rows), [rows]);
  const [selection, setSelection] = useState<string[]>([]);
  const selected = selection.map((name) => offered.find((v) => v.name === name)!).filter(Boolean);
  const series = useMemo(() => selected.map((v) => ({ variable: v, points: seriesPoints(rows, v.name) })), [rows, selection.join('\n')]); // eslint-disable-line react-hooks/exhaustive-deps

  const toggle = (name: string, on: boolean) => setSelection((current) => (on ? [...current.filter((n) => n !== name), name] : current.filter((n) => n !== name)));

  return (
    <div className="flex w-full flex-col gap-4">
      <fieldset className="flex flex-wrap gap-x-5 gap-y-2" aria-label="Variables">
        {offered.map((v) => (
          <label key={v.name} className="flex cursor-pointer items-center gap-2 text-sm">
            <input
              type="checkbox"
              className="h-4 w-4 accent-primary"
              checked={selection.includes(v.name)}
              onChange={(event) => toggle(v.name, event.target.checked)}
            />
            {variableLabel(v)}
          </label>
        ))}
      </fieldset>
      <div className="h-[500px] w-full" data-testid="ctd-profile-chart">
        <ResponsiveContainer width="100%" height={500}>
          <ScatterChart margin={{ top: 10, right: 20, bottom: 30, left: 20 }}>
            <CartesianGrid strokeDasharray="3 3" stroke="hsl(var(--border))" />
            <XAxis
              type="number"
              dataKey="value"
              name="Value"
              domain={['auto', 'dataMax']}
              tick={{ fill: 'hsl(var(--muted-foreground))', fontSize: 12 }}
              label={{ value: horizontalAxisLabel(selected), position: 'bottom', offset: 10, fill: 'hsl(var(--foreground))' }}
            />
            <YAxis
              type="number"
              dataKey="depth"
              name="Depth"
              reversed
              tick={{ fill: 'hsl(var(--muted-foreground))', fontSize: 12 }}
              label={{ value: depthAxisLabel(offered), angle: -90, position: 'insideLeft', fill: 'hsl(var(--foreground))' }}
            />
            <Tooltip
              cursor={{ strokeDasharray: '3 3' }}
              contentStyle={{ background: 'hsl(var(--popover))', border: '1px solid hsl(var(--border))', color: 'hsl(var(--popover-foreground))', borderRadius: 6 }}
            />
            <Legend verticalAlign="top" align="center" iconType="line" itemSorter={null} />
            {series.map(({ variable, points }, position) => (
              <Scatter key={variable.name} name={variableLabel(variable)} data={points} fill={seriesColour(position)} line={false} />
            ))}
          </ScatterChart>
        </ResponsiveContainer>
      </div>
    </div>
  );
}
