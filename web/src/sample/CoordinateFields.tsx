// The recorded latitude and longitude: checked on every keystroke, written when the field is left.
import { useEffect, useRef, useState } from 'react';
import type { SampleGroupRow } from '../tree/types';
import { useFileTree } from '../tree/useFileTree';
import { Input } from '../ui/Input';
import { coordinateError, coordinateValue, COORDINATE_LIMITS, type CoordinateKind } from './fieldRules';
import { FieldRow } from './FieldRow';

interface FieldState {
  value: string;
  error: string;
}

const COLUMN: Record<CoordinateKind, 'latitude_recorded' | 'longitude_recorded'> = { latitude: 'latitude_recorded', longitude: 'longitude_recorded' };
const stored = (row: SampleGroupRow, kind: CoordinateKind): FieldState => {
  const number = row[COLUMN[kind]];
  return { value: number === null || number === undefined ? '' : String(number), error: '' };
};

export function CoordinateFields({ sampleGroup, disabled }: { sampleGroup: SampleGroupRow; disabled: boolean }) {
  const { updateSampleGroup } = useFileTree();
  const [fields, setFields] = useState(() => ({ latitude: stored(sampleGroup, 'latitude'), longitude: stored(sampleGroup, 'longitude') }));
  // each field starts again from the row when its own stored value (or the row) changes
  const lat = sampleGroup.latitude_recorded;
  const long = sampleGroup.longitude_recorded;
  const first = useRef(true);
  useEffect(() => {
    if (!first.current) setFields((f) => ({ ...f, latitude: stored(sampleGroup, 'latitude') }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sampleGroup.id, lat]);
  useEffect(() => {
    if (!first.current) setFields((f) => ({ ...f, longitude: stored(sampleGroup, 'longitude') }));
    first.current = false;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sampleGroup.id, long]);

  const type = (kind: CoordinateKind, value: string) => setFields((f) => ({ ...f, [kind]: { value, error: coordinateError(kind, value) } }));

  const leave = async (kind: CoordinateKind) => {
    if (disabled || !sampleGroup.id) return;
    const { value } = fields[kind];
    if (coordinateError(kind, value)) {
      setFields((f) => ({ ...f, [kind]: stored(sampleGroup, kind) }));
      return;
    }
    try {
      await updateSampleGroup(sampleGroup.id, { [COLUMN[kind]]: coordinateValue(value) });
    } catch (failure) {
      console.error(`Error updating ${kind}:`, failure);
      setFields((f) => ({ ...f, [kind]: stored(sampleGroup, kind) }));
    }
  };

  return (
    <>
      {(['latitude', 'longitude'] as const).map((kind) => {
        const label = kind === 'latitude' ? 'Latitude:' : 'Longitude:';
        const limit = COORDINATE_LIMITS[kind];
        return (
          <FieldRow key={kind} label={label} htmlFor={`sample-${kind}`}>
            <Input
              id={`sample-${kind}`}
              type="number"
              step="any"
              min={-limit}
              max={limit}
              disabled={disabled}
              placeholder={`Enter ${kind} (-${limit} to ${limit})`}
              value={fields[kind].value}
              aria-invalid={fields[kind].error ? true : undefined}
              onChange={(event) => type(kind, event.target.value)}
              onBlur={() => void leave(kind)}
            />
            {fields[kind].error && <p className="mt-1 text-xs text-red-500">{fields[kind].error}</p>}
          </FieldRow>
        );
      })}
    </>
  );
}
