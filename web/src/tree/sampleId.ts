// Sample IDs of sampling events: date, location code, a two-digit number and the organisation's
// short id, e.g. "2026-01-05-CRO-00-DEMO".

export const SAMPLE_NUMBERS_EXHAUSTED = 'No sample number is left for this location and date: numbers 00 to 99 are all in use.';

/**
 * The ID with the smallest number from 00 that no given ID uses at that date and location, or
 * null when 00 to 99 are all used. `usedIds` are the sample IDs of the organisation's events.
 */
export function nextSampleId(date: string, charId: string, orgShortId: string, usedIds: Iterable<string | null | undefined>): string | null {
  const prefix = `${date}-${charId}-`;
  const suffix = `-${orgShortId}`;
  const used = new Set<number>();
  for (const id of usedIds) {
    if (!id || id.length !== prefix.length + 2 + suffix.length) continue;
    if (!id.startsWith(prefix) || !id.endsWith(suffix)) continue;
    const digits = id.slice(prefix.length, prefix.length + 2);
    if (/^\d\d$/.test(digits)) used.add(Number(digits));
  }
  for (let n = 0; n < 100; n++) {
    if (!used.has(n)) return `${prefix}${String(n).padStart(2, '0')}${suffix}`;
  }
  return null;
}
