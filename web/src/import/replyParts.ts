// Reads a command's reply from the UTF-8 bytes of its JSON text as they arrive in parts. The reply
// of a sequencing run is a gigabyte of JSON: more than one JavaScript string holds in Chromium
// (2^29 characters), and a million row objects would cost several times the text. So the objects
// on the way to the row lists are walked here, every other value is parsed from its own slice with
// JSON.parse, and each row list is passed on as its text, cut at row boundaries into parts of about
// `partBytes` (JsonRowList), one at a time: the next part of the reply is read only once the one
// before has been taken. Only the bytes of the value being read are kept, so the page never holds
// the whole reply. Rows are not parsed here: the database reads them and refuses a malformed part.
import { JsonRowList, type RowSpan } from '../db/jsonRowList';

export interface ReplyReading {
  /** Whether the array at `path` (keys from the top) is a row list. */
  isRowList(path: readonly string[]): boolean;
  /** The size a part of a row list grows to before the next row starts a new one. */
  partBytes?: number;
  /**
   * The size a statement's share of a part grows to before the next row starts another: a part
   * is stored one statement per share, and the page's other queries wait at most one statement.
   */
  statementBytes?: number;
}

/** A part of the row list at `path`; `reply` is the reply's top value as far as it is read. */
export interface RowsPart {
  path: readonly string[];
  rows: JsonRowList;
  reply: unknown;
}

/** Where a row list stood in the reply: its rows went out as parts. */
export class StreamedRowList {
  constructor(
    readonly count: number,
    /** The UTF-8 size of the list's whole JSON text, brackets included. */
    readonly byteLength: number,
  ) {}
}

export const DEFAULT_PART_BYTES = 8 << 20;
/**
 * A part is stored in statements of about 1 MiB: the page's queries wait for the one under way,
 * some 0.1 s of long reads (a part of 8 MiB took about a second), for a few percent of the save's
 * speed. Short reads cost more per byte; their statements take some 0.2 s.
 */
export const DEFAULT_STATEMENT_BYTES = 1 << 20;
/** The scan lets the page run (paint, timers) after every this many bytes read without a wait. */
const YIELD_BYTES = 16 << 20;

/** How far a string is walked byte by byte before it is searched (see stringEnd). */
const SHORT_STRING = 64;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
/** valueEnd's answer when the value goes on past the bytes read so far. */
const MORE = -1;

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * The rows of one part of a row list, written as one JSON array, cut at row boundaries into spans
 * of about `statementBytes` (one statement each).
 */
class PartBuilder {
  private bytes: Uint8Array;
  private size = 1;
  private readonly spans: RowSpan[] = [];
  private spanStart = 1;
  count = 0;

  constructor(
    capacity: number,
    private readonly statementBytes: number,
  ) {
    this.bytes = new Uint8Array(Math.max(16, capacity));
    this.bytes[0] = OPEN_ARRAY;
  }

  /** The bytes of the rows and the commas between them. */
  get rowBytes(): number {
    return this.size - 1;
  }

  add(row: Uint8Array): void {
    const needed = this.size + row.length + 2;
    if (needed > this.bytes.length) {
      const grown = new Uint8Array(Math.max(needed, this.bytes.length * 2));
      grown.set(this.bytes.subarray(0, this.size));
      this.bytes = grown;
    }
    if (this.count > 0) {
      if (this.size - this.spanStart >= this.statementBytes) {
        this.spans.push({ start: this.spanStart, end: this.size });
        this.spanStart = this.size + 1;
      }
      this.bytes[this.size++] = COMMA;
    }
    this.bytes.set(row, this.size);
    this.size += row.length;
    this.count++;
  }

  /** The rows as a list of their own. */
  done(): JsonRowList {
    this.bytes[this.size] = CLOSE_ARRAY;
    const spans = [...this.spans, { start: this.spanStart, end: this.size }];
    return new JsonRowList(this.bytes.subarray(0, this.size + 1), spans, this.count, this.size + 1);
  }
}

class Reader {
  /** The bytes read and not yet let go; `base` is the reply offset of its first byte. */
  private bytes: Uint8Array = new Uint8Array(0);
  private base = 0;
  private at = 0;
  private ended = false;
  private readSinceYield = 0;
  private root: unknown = undefined;
  private readonly decoder = new TextDecoder();

  constructor(
    private readonly parts: AsyncIterator<Uint8Array>,
    private readonly reading: Required<ReplyReading>,
  ) {}

  async *whole(): AsyncGenerator<RowsPart, unknown> {
    const value = yield* this.value([]);
    await this.skipSpace();
    if (this.at < this.bytes.length) this.fail('unexpected text after the reply');
    return value;
  }

  private fail(what: string, at = this.at): never {
    throw new SyntaxError(`The reply is not valid JSON: ${what} at byte ${this.base + at}.`);
  }

  /** Reads the next part; the bytes before the current position are let go. False at the end. */
  private async more(): Promise<boolean> {
    if (this.ended) return false;
    let next = await this.parts.next();
    while (!next.done && next.value.length === 0) next = await this.parts.next();
    if (next.done) {
      this.ended = true;
      return false;
    }
    const part = next.value;
    const kept = this.bytes.subarray(this.at);
    this.base += this.at;
    this.at = 0;
    if (kept.length === 0) this.bytes = part;
    else {
      const joined = new Uint8Array(kept.length + part.length);
      joined.set(kept);
      joined.set(part, kept.length);
      this.bytes = joined;
    }
    this.readSinceYield = 0;
    return true;
  }

  private async skipSpace(): Promise<void> {
    for (;;) {
      const b = this.bytes;
      while (this.at < b.length && isSpace(b[this.at]!)) this.at++;
      if (this.at < b.length || !(await this.more())) return;
    }
  }

  /** The byte at the current position, reading on where needed; undefined at the reply's end. */
  private async peek(): Promise<number | undefined> {
    await this.skipSpace();
    return this.bytes[this.at];
  }

  private async expect(byte: number, what: string): Promise<void> {
    if ((await this.peek()) !== byte) this.fail(`expected ${what}`);
    this.at++;
  }

  /**
   * The end of the string that starts at `from` (its opening quote), or MORE. A short string is
   * walked byte by byte; a long one (a read's bases and qualities) is searched for its quotes and
   * backslashes by the engine's own search, some ten times faster per byte than a loop here.
   */
  private stringEnd(from: number): number {
    const b = this.bytes;
    let i = from + 1;
    for (const walked = Math.min(b.length, i + SHORT_STRING); i < walked;) {
      const c = b[i]!;
      if (c === QUOTE) return i + 1;
      i += c === BACKSLASH ? 2 : 1;
    }
    for (;;) {
      const quote = i < b.length ? b.indexOf(QUOTE, i) : -1;
      if (quote === -1) {
        if (!this.ended) return MORE;
        this.fail('unterminated string', from);
      }
      const escape = b.subarray(i, quote).indexOf(BACKSLASH);
      if (escape === -1) return quote + 1;
      i += escape + 2;
    }
  }

  /** The end of the value that starts at `from`, found without parsing it, or MORE. */
  private valueEnd(from: number): number {
    const b = this.bytes;
    const first = b[from];
    if (first === QUOTE) return this.stringEnd(from);
    let i = from;
    if (first === OPEN_OBJECT || first === OPEN_ARRAY) {
      let depth = 0;
      for (;;) {
        if (i >= b.length) {
          if (!this.ended) return MORE;
          this.fail('unterminated object or array', from);
        }
        const c = b[i]!;
        if (c === QUOTE) {
          i = this.stringEnd(i);
          if (i === MORE) return MORE;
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
    if (i === b.length && !this.ended) return MORE;
    if (i === from) this.fail(from < b.length ? 'unexpected character' : 'unexpected end', from);
    return i;
  }

  /** The end of the value at the current position, with as many parts read as it takes. */
  private async tokenEnd(): Promise<number> {
    for (;;) {
      const end = this.valueEnd(this.at);
      if (end !== MORE) return end;
      await this.more();
    }
  }

  /** A value parsed from its own slice (a leaf, or a list that is no row list). */
  private parsed(from: number, end: number): unknown {
    try {
      return JSON.parse(this.decoder.decode(this.bytes.subarray(from, end)));
    } catch (error) {
      return this.fail(error instanceof Error ? error.message : String(error), from);
    }
  }

  private async *value(path: readonly string[]): AsyncGenerator<RowsPart, unknown> {
    const first = await this.peek();
    if (first === OPEN_OBJECT) return yield* this.object(path);
    if (first === OPEN_ARRAY && this.reading.isRowList(path)) return yield* this.rowList(path);
    const end = await this.tokenEnd();
    const value = this.parsed(this.at, end);
    this.at = end;
    return value;
  }

  private async *object(path: readonly string[]): AsyncGenerator<RowsPart, Record<string, unknown>> {
    const out: Record<string, unknown> = {};
    if (path.length === 0) this.root = out;
    this.at++;
    if ((await this.peek()) === CLOSE_OBJECT) {
      this.at++;
      return out;
    }
    for (;;) {
      if ((await this.peek()) !== QUOTE) this.fail('expected a key');
      const keyEnd = await this.tokenEnd();
      const key = this.parsed(this.at, keyEnd) as string;
      this.at = keyEnd;
      await this.expect(COLON, "':'");
      const value = yield* this.value([...path, key]);
      // As JSON.parse does: an own property, whatever the key (also "__proto__").
      Object.defineProperty(out, key, { value, enumerable: true, writable: true, configurable: true });
      const next = await this.peek();
      if (next === CLOSE_OBJECT) {
        this.at++;
        return out;
      }
      if (next !== COMMA) this.fail("expected ',' or '}'");
      this.at++;
    }
  }

  private async *rowList(path: readonly string[]): AsyncGenerator<RowsPart, StreamedRowList> {
    const listStart = this.base + this.at;
    const { partBytes, statementBytes } = this.reading;
    let count = 0;
    let part = new PartBuilder(0, statementBytes);
    this.at++;
    if ((await this.peek()) === CLOSE_ARRAY) {
      this.at++;
      return new StreamedRowList(0, this.base + this.at - listStart);
    }
    for (;;) {
      await this.skipSpace();
      const rowEnd = await this.tokenEnd();
      if (part.count === 0) part = new PartBuilder(Math.min(partBytes, 1 << 20) + rowEnd - this.at, statementBytes);
      part.add(this.bytes.subarray(this.at, rowEnd));
      count++;
      this.readSinceYield += rowEnd - this.at;
      this.at = rowEnd;
      if (part.rowBytes >= partBytes) {
        yield { path, rows: part.done(), reply: this.root };
        part = new PartBuilder(0, statementBytes);
      }
      if (this.readSinceYield >= YIELD_BYTES) {
        this.readSinceYield = 0;
        await yieldToPage();
      }
      const next = await this.peek();
      if (next === CLOSE_ARRAY) {
        this.at++;
        break;
      }
      if (next !== COMMA) this.fail("expected ',' or ']'");
      this.at++;
    }
    if (part.count > 0) yield { path, rows: part.done(), reply: this.root };
    return new StreamedRowList(count, this.base + this.at - listStart);
  }
}

/**
 * The reply whose bytes `parts` gives, read as they come: each part of each row list (by
 * `isRowList`) is yielded in order, and the generator returns the reply as JSON.parse would give
 * it with a StreamedRowList in each row list's place. Fails with a SyntaxError that names the byte
 * where the text stops being JSON; the parts read are the same wherever the bytes are cut.
 */
export function readReplyParts(parts: AsyncIterable<Uint8Array>, reading: ReplyReading): AsyncGenerator<RowsPart, unknown> {
  const reader = new Reader(parts[Symbol.asyncIterator](), {
    isRowList: reading.isRowList,
    partBytes: reading.partBytes ?? DEFAULT_PART_BYTES,
    statementBytes: reading.statementBytes ?? DEFAULT_STATEMENT_BYTES,
  });
  return reader.whole();
}

/**
 * The parts of one row list (`whole` says how long it was) as one list, over the parts' own bytes;
 * `releasing` lets each part go once it has been read (see JsonRowList.chain).
 */
export function joinedRows(parts: readonly JsonRowList[], whole: StreamedRowList, releasing = false): JsonRowList {
  return JsonRowList.chain(parts, whole.count, whole.byteLength, releasing);
}
