// Time texts the tree writes.
import { formatISO } from 'date-fns';

/** ISO 8601 UTC with milliseconds and "Z". */
export const utcNow = (date: Date = new Date()) => date.toISOString();

/** ISO 8601 local time with its UTC offset. */
export const localNow = (date: Date = new Date()) => formatISO(date);
