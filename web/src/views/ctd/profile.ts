// A cast's depth profile: display names of the processed columns, the variables a cast offers, and
// each chosen variable's points against depth.

export type CastRow = Record<string, unknown>;

export const PLOTTED_VARIABLES = [
  'Depth',
  'Pressure',
  'Sea Pressure',
  'Temperature',
  'Chlorophyll a',
  'Salinity',
  'Speed of Sound',
  'Specific Conductivity',
] as const;

export const SERIES_COLOURS = ['#8884d8', '#82ca9d', '#ffc658', '#ff7300', '#0088FE', '#00C49F', '#FFBB28', '#FF8042'] as const;

const LOWER_WORDS = new Set(['of', 'a']);

/** "speed_of_sound" gives "Speed of Sound"; "depth_unit" gives "Depth_unit". */
export function displayName(key: string): string {
  if (key.endsWith('_unit')) return `${displayName(key.slice(0, -'_unit'.length))}_unit`;
  return key
    .split('_')
    .map((word) => (LOWER_WORDS.has(word.toLowerCase()) ? word.toLowerCase() : word.charAt(0).toUpperCase() + word.slice(1)))
    .join(' ');
}

/** Every row with its keys renamed to their display names. */
export const displayRows = (rows: readonly CastRow[]): CastRow[] =>
  rows.map((row) => Object.fromEntries(Object.entries(row).map(([key, value]) => [displayName(key), value])));

export interface OfferedVariable {
  name: string;
  unit: string;
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && !Number.isNaN(value);

/** The plotted variables whose value in the first row is a number, each with the first row's unit. */
export function offeredVariables(rows: readonly CastRow[]): OfferedVariable[] {
  const first = rows[0];
  if (!first) return [];
  return PLOTTED_VARIABLES.filter((name) => isNumber(first[name])).map((name) => {
    const unit = first[`${name}_unit`];
    return { name, unit: typeof unit === 'string' && unit !== '' ? unit : 'N/A' };
  });
}

export const variableLabel = (v: OfferedVariable) => `${v.name} (${v.unit})`;

export function horizontalAxisLabel(selected: readonly OfferedVariable[]): string {
  return selected.length === 1 ? variableLabel(selected[0]!) : 'Variable Value';
}

export function depthAxisLabel(offered: readonly OfferedVariable[]): string {
  return `Depth (${offered.find((v) => v.name === 'Depth')?.unit ?? 'm'})`;
}

export interface ProfilePoint {
  value: number;
  depth: number;
}

/** A variable's points where both it and "Depth" are present, by value and then by depth. */
export function seriesPoints(rows: readonly CastRow[], variable: string): ProfilePoint[] {
  const points: ProfilePoint[] = [];
  for (const row of rows) {
    const value = row[variable];
    const depth = row.Depth;
    if (isNumber(value) && isNumber(depth)) points.push({ value, depth });
  }
  return points.sort((a, b) => a.value - b.value || a.depth - b.depth);
}

export const seriesColour = (position: number) => SERIES_COLOURS[position % SERIES_COLOURS.length]!;
