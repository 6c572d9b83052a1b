// Values of the computed and literal column defaults.
import { format } from 'date-fns';
import type { ColumnDefault } from '../schema';

/** The current local time as ISO 8601 text with milliseconds and UTC offset. */
export function nowText(date: Date = new Date()): string {
  return format(date, "yyyy-MM-dd'T'HH:mm:ss.SSSxxx");
}

export function newId(): string {
  return crypto.randomUUID();
}

export function defaultValue(value: ColumnDefault): string | number {
  if (value === 'uuid') return newId();
  if (value === 'now') return nowText();
  return value.literal;
}
