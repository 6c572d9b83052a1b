// One date of a filter panel: its label over a date picker, the day given as "yyyy-MM-dd" text.
import { format, parseISO } from 'date-fns';
import { DatePicker } from './DatePicker';
import { Label } from './Label';

const toDay = (text: string | null) => (text ? parseISO(text) : undefined);
const toText = (day: Date | undefined) => (day ? format(day, 'yyyy-MM-dd') : null);

export function DateField({
  label,
  value,
  onChange,
  placeholder,
}: {
  label: string;
  value: string | null;
  onChange(day: string | null): void;
  placeholder: string;
}) {
  return (
    <div className="grid gap-1.5">
      <Label>{label}</Label>
      <DatePicker aria-label={label} value={toDay(value)} onChange={(d) => onChange(toText(d))} placeholder={placeholder} />
    </div>
  );
}
