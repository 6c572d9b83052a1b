// The cursor of a first synchronisation: where it stands after a rows message (the position it
// started from, the table, the last id sent) and whose view it is. The reader hands it back to
// go on after a cut link; it is signed, so a reader can return one but not make one up.
import { createHmac, timingSafeEqual } from 'node:crypto';

export interface SnapshotCursor {
  /** The user, organisation and role whose rows the synchronisation sends. */
  user: string;
  org: string | null;
  role: string | null;
  /** The change-log position read when the synchronisation began. */
  position: string;
  table: string;
  /** The last id of `table` sent; '' before its first row. */
  after: string;
}

const POSITION = /^\d{1,19}$/;
const textOrNull = (value: unknown): value is string | null => value === null || typeof value === 'string';

export class CursorSigner {
  private readonly key: Buffer;

  /** The key is derived from a server secret, kept apart from the secret's other uses by a label. */
  constructor(secret: string) {
    this.key = createHmac('sha256', secret).update('brinewell sync cursor v1').digest();
  }

  sign(cursor: SnapshotCursor): string {
    const body = Buffer.from(JSON.stringify([cursor.user, cursor.org, cursor.role, cursor.position, cursor.table, cursor.after])).toString('base64url');
    return `${body}.${this.mac(body).toString('base64url')}`;
  }

  /** The cursor a text signed here names, or null for anything else. */
  read(text: unknown): SnapshotCursor | null {
    if (typeof text !== 'string' || text.length > 4096) return null;
    const dot = text.indexOf('.');
    if (dot < 0) return null;
    const body = text.slice(0, dot);
    const given = Buffer.from(text.slice(dot + 1), 'base64url');
    const expected = this.mac(body);
    if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null;
    let fields: unknown;
    try {
      fields = JSON.parse(Buffer.from(body, 'base64url').toString('utf8'));
    } catch {
      return null;
    }
    if (!Array.isArray(fields) || fields.length !== 6) return null;
    const [user, org, role, position, table, after] = fields as unknown[];
    if (typeof user !== 'string' || !textOrNull(org) || !textOrNull(role)) return null;
    if (typeof position !== 'string' || !POSITION.test(position) || typeof table !== 'string' || typeof after !== 'string') return null;
    return { user, org, role, position, table, after };
  }

  private mac(body: string): Buffer {
    return createHmac('sha256', this.key).update(body).digest();
  }
}
