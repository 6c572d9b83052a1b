// Whether Chromium's IndexedDB store was left with a torn write at the end of its log: its
// LevelDB log is a run of 32 KiB blocks of fragments (a 7-byte header: checksum, length,
// type), and a kill inside the write of a record leaves its last fragment shorter than its header
// says, or a record begun and never ended. Chromium reopens such a log and writes on after the
// torn bytes, which the opening after that reads as "checksum mismatch" and takes for a store
// damaged: it discards the whole store. Read here only to tell that loss from one of the page's.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const BLOCK = 32 * 1024;
const HEADER = 7;
const FULL = 1;
const FIRST = 2;
const LAST = 4;

/** What ends the log: 'whole', or how it is torn. */
export type LogTail = 'whole' | 'fragment cut short' | 'record without its end';

export function logTail(bytes: Uint8Array): LogTail {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let inRecord = false;
  for (let at = 0; at < bytes.byteLength;) {
    const leftInBlock = BLOCK - (at % BLOCK);
    if (leftInBlock < HEADER) {
      at += leftInBlock;
      continue;
    }
    if (at + HEADER > bytes.byteLength) return 'fragment cut short';
    const length = view.getUint16(at + 4, true);
    const type = view.getUint8(at + 6);
    // zeros where the writer had not written yet
    if (type === 0 && length === 0) return inRecord ? 'record without its end' : 'whole';
    if (at + HEADER + length > bytes.byteLength) return 'fragment cut short';
    if (type === FULL || type === FIRST) inRecord = type === FIRST;
    else if (type === LAST) inRecord = false;
    at += HEADER + length;
  }
  return inRecord ? 'record without its end' : 'whole';
}

/** The tail of the newest log of every IndexedDB store under a Chromium profile, by store. */
export function profileLogTails(profile: string): Map<string, LogTail> {
  const tails = new Map<string, LogTail>();
  const base = join(profile, 'Default', 'IndexedDB');
  let stores: string[];
  try {
    stores = readdirSync(base).filter((name) => name.endsWith('.leveldb'));
  } catch {
    return tails;
  }
  for (const store of stores) {
    const log = readdirSync(join(base, store))
      .filter((name) => name.endsWith('.log'))
      .sort()
      .at(-1);
    if (log) tails.set(store, logTail(readFileSync(join(base, store, log))));
  }
  return tails;
}
