// The cards of the location summary: where the location is, the abundance threshold, the means
// of the upper two metres of its casts, its ammonium values, its species and its sampling events.
import { parseISO } from 'date-fns';
import type { ReactNode } from 'react';
import type { SelectedLocation } from '../state/uiStore';
import type { SampleGroupRow } from '../tree/types';
import { Card, CardContent, CardHeader, CardTitle } from '../ui/Card';
import { Slider } from '../ui/Slider';
import { listedSpecies, type LocationSummary as Summary } from './summary';

const two = (value: number | null) => (value === null ? '' : value.toFixed(2));
const mediumDate = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' });

function SummaryCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Card aria-label={title} role="region" className="bg-background/60">
      <CardHeader className="p-4 pb-2">
        <CardTitle className="text-sm font-semibold">{title}</CardTitle>
      </CardHeader>
      <CardContent className="p-4 pt-0 text-sm">{children}</CardContent>
    </Card>
  );
}

/** A bold label and its value, on one line or (stacked) the value below the label. */
function Field({ label, children, stacked }: { label: string; children: ReactNode; stacked?: boolean }) {
  return (
    <p className={stacked ? 'whitespace-nowrap' : undefined}>
      <span className={stacked ? 'block font-bold' : 'font-bold'}>{label}</span> {children}
    </p>
  );
}

export interface LocationSummaryProps {
  location: SelectedLocation;
  summary: Summary;
  samples: readonly SampleGroupRow[];
  threshold: number;
  onThresholdChange(value: number): void;
}

export function LocationSummary({ location, summary, samples, threshold, onThresholdChange }: LocationSummaryProps) {
  const { average_temperature: temperature, average_salinity: salinity, ammonium_stats: ammonium } = summary;
  const species = listedSpecies(summary.species_data);
  // the room at the bottom lets the last card scroll clear of the chat button in the corner
  return (
    <div className="flex flex-col gap-4 p-4 pb-20">
      <h2 className="text-2xl font-bold tracking-tight">{location.label}</h2>
      <div className="grid gap-1 text-sm">
        <Field label="Location ID:">{location.char_id}</Field>
        <Field label="Latitude:">{location.lat}</Field>
        <Field label="Longitude:">{location.long}</Field>
      </div>
      <div role="separator" className="h-px bg-sidebar-border" />

      <SummaryCard title="Sequence Abundance Threshold">
        <Slider aria-label="Sequence Abundance Threshold" min={0} max={100} step={5} value={threshold} onValueChange={onThresholdChange} />
        <p className="mt-2 text-muted-foreground">{`Showing taxa with >${threshold}% inter-sample read abundance`}</p>
      </SummaryCard>

      {(temperature !== null || salinity !== null) && (
        <SummaryCard title="Average Measurements (First 2 Meters)">
          <div className="grid gap-1">
            {temperature !== null ? <Field label="Temperature:">{`${two(temperature)} °C`}</Field> : <p>Temperature data not available for the first 2 meters.</p>}
            {salinity !== null ? <Field label="Salinity:">{`${two(salinity)} PSU`}</Field> : <p>Salinity data not available for the first 2 meters.</p>}
          </div>
        </SummaryCard>
      )}

      {ammonium.count > 0 && (
        <SummaryCard title="Ammonium Measurements">
          <div className="grid grid-cols-1 gap-x-4 gap-y-2 sm:grid-cols-2">
            <Field stacked label="Average:">{`${two(ammonium.average)} µmol/L`}</Field>
            <Field stacked label="Minimum:">{`${two(ammonium.min)} µmol/L`}</Field>
            <Field stacked label="Maximum:">{`${two(ammonium.max)} µmol/L`}</Field>
            <Field stacked label="Samples:">
              {ammonium.count}
            </Field>
          </div>
        </SummaryCard>
      )}

      {species.length > 0 && (
        <SummaryCard title="Species Identified">
          <ul className="grid gap-0.5" aria-label="Species">
            {species.map(([name, count]) => (
              <li key={name}>
                <span className="font-bold">{name}</span>: {count} sample(s)
              </li>
            ))}
          </ul>
        </SummaryCard>
      )}

      {samples.length > 0 && (
        <SummaryCard title="Samples at this Location">
          <ul className="grid gap-1.5" aria-label="Samples">
            {samples.map((s) => (
              <li key={s.id} className="flex flex-col sm:flex-row sm:flex-wrap sm:items-baseline sm:justify-between sm:gap-x-3">
                <span>
                  <span className="whitespace-nowrap font-bold">{s.human_readable_sample_id}</span>
                  {Boolean(s.excluded) && <span className="ml-1 text-xs italic text-red-500">(Excluded)</span>}
                </span>
                {s.collection_date && <span className="shrink-0 text-muted-foreground">{mediumDate.format(parseISO(s.collection_date))}</span>}
              </li>
            ))}
          </ul>
        </SummaryCard>
      )}
    </div>
  );
}
