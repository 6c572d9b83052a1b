// How the sample card reads its stored values and the texts the user types.

export type CoordinateKind = 'latitude' | 'longitude';

export const COORDINATE_LIMITS: Record<CoordinateKind, number> = { latitude: 90, longitude: 180 };

/** The leading decimal number of a text ("12abc" reads 12), or NaN. */
export const leadingNumber = (text: string) => Number.parseFloat(text);

/** The error under a coordinate field: empty when the value is empty or a number in range. */
export function coordinateError(kind: CoordinateKind, value: string): string {
  if (value.trim() === '') return '';
  const limit = COORDINATE_LIMITS[kind];
  const number = leadingNumber(value);
  if (Number.isFinite(number) && number >= -limit && number <= limit) return '';
  return `Invalid ${kind}. Must be between -${limit} and ${limit}.`;
}

/** The value a valid coordinate text writes: its number, or null when empty. */
export const coordinateValue = (value: string): number | null => (value.trim() === '' ? null : leadingNumber(value));

/** "HH:MM:SS" of a stored UTC date-time; an empty text when there is none or it reads as no time. */
export function collectionTimeOf(stored: string | null | undefined): string {
  if (!stored) return '';
  const instant = new Date(stored);
  return Number.isNaN(instant.getTime()) ? '' : instant.toISOString().slice(11, 19);
}

/** The stored date-time for a committed time on the collection date; undefined for an empty time. */
export function collectionDateTimeOf(collectionDate: string, time: string): string | undefined {
  if (!time) return undefined;
  return new Date(`${collectionDate}T${time}Z`).toISOString();
}

/** The penguin count typed: null when empty, else the text read as a base-10 integer. */
export function penguinCountOf(text: string): number | null {
  if (text.trim() === '') return null;
  const count = Number.parseInt(text, 10);
  return Number.isNaN(count) ? null : count;
}
