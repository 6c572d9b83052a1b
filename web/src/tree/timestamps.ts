// Time texts the tree writes.
import { nowText } from '../db/query';

/** ISO 8601 UTC with milliseconds and "Z". */
export const utcNow = (date: Date = new Date()) => date.toISOString();

/** ISO 8601 local time with its UTC offset ("+00:00" rather than "Z"). */
export const localNow = (date: Date = new Date()) => nowText(date);
