// Typed times of day, normalised to "HH:MM:SS".

const TIME = /^(\d{1,2})(?::(\d{1,2})(?::(\d{1,2}))?)?$/;

const clamp = (text: string | undefined, max: number) => String(Math.min(Number(text ?? 0), max)).padStart(2, '0');

/** "7:5" -> "07:05:00", "25:61" -> "23:59:00"; an empty or unreadable text gives "". */
export function normaliseTime(text: string): string {
  const match = TIME.exec(text.trim());
  if (!match) return '';
  return `${clamp(match[1], 23)}:${clamp(match[2], 59)}:${clamp(match[3], 59)}`;
}

/** The hours, minutes and seconds of a time text; a missing part counts as "00". */
export function timeParts(text: string): [string, string, string] {
  const [h, m, s] = text.split(':');
  const part = (p: string | undefined) => (p && /^\d{1,2}$/.test(p) ? p.padStart(2, '0') : '00');
  return [part(h), part(m), part(s)];
}
