// Reads a command's reply from its UTF-8 bytes in parts. The reply of a sequencing run is a
// gigabyte of JSON: more than one JavaScript string holds in Chromium (2^29 characters), and a
// million row objects would cost several times the text. So the objects on the way to the row
// lists are walked here, every other value is parsed from its own slice with JSON.parse, and each
// row list stays as its text, cut at row boundaries into parts of about `partBytes` (JsonRowList).
// Rows are not parsed here: the database reads them and refuses a malformed part.
import { JsonRowList, type RowSpan } from '../db/jsonRowList';

export interface ReplyReading {
  /** Whether the array at `path` (keys from the top) is a row list. */
  isRowList(path: readonly string[]): boolean;
  /** The size a part of a row list grows to before the next row starts a new one. */
  partBytes?: number;
}

export const DEFAULT_PART_BYTES = 8 << 20;
/** The scan lets the page run (paint, timers) after every this many bytes. */
const YIELD_BYTES = 16 << 20;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

class Reader {
  private at = 0;
  private scannedSinceYield = 0;
  private readonly decoder = new TextDecoder();

  constructor(
    private readonly bytes: Uint8Array,
    private readonly reading: Required<ReplyReading>,
  ) {}

  async whole(): Promise<unknown> {
    const value = await this.value([]);
    this.skipSpace();
    if (this.at < this.bytes.length) this.fail('unexpected text after the reply');
    return value;
  }

  private fail(what: string): never {
    throw new SyntaxError(`The reply is not valid JSON: ${what} at byte ${this.at}.`);
  }

  private skipSpace(): void {
    const b = this.bytes;
    while (this.at < b.length && isSpace(b[this.at]!)) this.at++;
  }

  private expect(byte: number, what: string): void {
    this.skipSpace();
    if (this.bytes[this.at] !== byte) this.fail(`expected ${what}`);
    this.at++;
  }

  /** The end of the string that starts at `from` (its opening quote). */
  private stringEnd(from: number): number {
    const b = this.bytes;
    let i = from + 1;
    for (;;) {
      if (i >= b.length) {
        this.at = from;
        this.fail('unterminated string');
      }
      const c = b[i]!;
      if (c === QUOTE) return i + 1;
      i += c === BACKSLASH ? 2 : 1;
    }
  }

  /** The end of the value that starts at `from`, found without parsing it. */
  private valueEnd(from: number): number {
    const b = this.bytes;
    const first = b[from];
    if (first === QUOTE) return this.stringEnd(from);
    let i = from;
    if (first === OPEN_OBJECT || first === OPEN_ARRAY) {
      let depth = 0;
      for (;;) {
        if (i >= b.length) {
          this.at = from;
          this.fail('unterminated object or array');
        }
        const c = b[i]!;
        if (c === QUOTE) {
          i = this.stringEnd(i);
          continue;
        }
        if (c === OPEN_OBJECT || c === OPEN_ARRAY) depth++;
        else if ((c === CLOSE_OBJECT || c === CLOSE_ARRAY) && --depth === 0) return i + 1;
        i++;
      }
    }
    while (i < b.length) {
      const c = b[i]!;
      if (c === COMMA || c === CLOSE_ARRAY || c === CLOSE_OBJECT || isSpace(c)) break;
      i++;
    }
    if (i === from) {
      this.at = from;
      this.fail(from < b.length ? 'unexpected character' : 'unexpected end');
    }
    return i;
  }

  /** A value parsed from its own slice (a leaf, or a list that is no row list). */
  private parsed(from: number, end: number): unknown {
    try {
      return JSON.parse(this.decoder.decode(this.bytes.subarray(from, end)));
    } catch (error) {
      this.at = from;
      return this.fail(error instanceof Error ? error.message : String(error));
    }
  }

  private async value(path: readonly string[]): Promise<unknown> {
    this.skipSpace();
    const first = this.bytes[this.at];
    if (first === OPEN_OBJECT) return this.object(path);
    if (first === OPEN_ARRAY && this.reading.isRowList(path)) return this.rowList();
    const from = this.at;
    this.at = this.valueEnd(from);
    return this.parsed(from, this.at);
  }

  private async object(path: readonly string[]): Promise<Record<string, unknown>> {
    const out: Record<string, unknown> = {};
    this.at++;
    this.skipSpace();
    if (this.bytes[this.at] === CLOSE_OBJECT) {
      this.at++;
      return out;
    }
    for (;;) {
      this.skipSpace();
      if (this.bytes[this.at] !== QUOTE) this.fail('expected a key');
      const keyStart = this.at;
      this.at = this.stringEnd(keyStart);
      const key = this.parsed(keyStart, this.at) as string;
      this.expect(COLON, "':'");
      const value = await this.value([...path, key]);
      // As JSON.parse does: an own property, whatever the key (also "__proto__").
      Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
      this.skipSpace();
      const next = this.bytes[this.at];
      this.at++;
      if (next === CLOSE_OBJECT) return out;
      if (next !== COMMA) {
        this.at--;
        this.fail("expected ',' or '}'");
      }
    }
  }

  private async rowList(): Promise<JsonRowList> {
    const b = this.bytes;
    const listStart = this.at;
    const spans: RowSpan[] = [];
    let count = 0;
    let partStart = -1;
    let partEnd = -1;
    this.at++;
    this.skipSpace();
    if (b[this.at] === CLOSE_ARRAY) {
      this.at++;
      return new JsonRowList(b, spans, 0, this.at - listStart);
    }
    for (;;) {
      this.skipSpace();
      const rowStart = this.at;
      this.at = this.valueEnd(rowStart);
      count++;
      if (partStart < 0) partStart = rowStart;
      partEnd = this.at;
      if (partEnd - partStart >= this.reading.partBytes) {
        spans.push({ start: partStart, end: partEnd });
        partStart = -1;
      }
      this.scannedSinceYield += this.at - rowStart;
      if (this.scannedSinceYield >= YIELD_BYTES) {
        this.scannedSinceYield = 0;
        await yieldToPage();
      }
      this.skipSpace();
      const next = b[this.at];
      this.at++;
      if (next === CLOSE_ARRAY) break;
      if (next !== COMMA) {
        this.at--;
        this.fail("expected ',' or ']'");
      }
    }
    if (partStart >= 0) spans.push({ start: partStart, end: partEnd });
    return new JsonRowList(b, spans, count, this.at - listStart);
  }
}

/**
 * The reply in `bytes` as JSON.parse would give it, but with each row list (by `isRowList`) as a
 * JsonRowList. Fails with a SyntaxError that names the byte where the text stops being JSON.
 */
export function readReplyBytes(bytes: Uint8Array, reading: ReplyReading): Promise<unknown> {
  return new Reader(bytes, { isRowList: reading.isRowList, partBytes: reading.partBytes ?? DEFAULT_PART_BYTES }).whole();
}
