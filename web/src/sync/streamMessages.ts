// The sync stream's request and messages, one JSON message a line: the page reads them and the
// backend stand-in writes them, both against these types (the backend imports this file).
import type { RemoteChange } from '../db/remoteChange';

export interface StreamRequest {
  /** Position after the last change the client applied; null asks for a full synchronisation. */
  position: string | null;
  /**
   * With a null position: the `cursor` of the last rows message the client applied of a full
   * synchronisation it has not finished, which the server continues after that message.
   */
  resume?: string;
}

export type StreamMessage =
  /**
   * Rows of a full synchronisation, sent for a null position or one older than the server's
   * compacted log; the first batch (empty for an empty organisation) replaces the local data.
   */
  | {
      type: 'rows';
      changes: RemoteChange[];
      /**
       * Where the full synchronisation stands after this message, in the server's own terms (its
       * start position, the table and the last row sent); the client hands it back as `resume`.
       */
      cursor?: string;
      /**
       * The message continues the full synchronisation the request's `resume` named: the rows of
       * the earlier messages stand. A server that cannot continue it (its log no longer reaches
       * back to that synchronisation's start) starts a new one, whose messages lack this mark.
       */
      resumed?: boolean;
    }
  /** Changes from the change log, up to and including `position`. */
  | { type: 'changes'; changes: RemoteChange[]; position: string }
  /** Everything up to `position` has been sent; after a full synchronisation this completes it. */
  | { type: 'checkpoint'; position: string }
  /** Sent at the start of a stream and whenever it has been idle for `heartbeatMs`. */
  | { type: 'keepalive'; heartbeatMs?: number };
