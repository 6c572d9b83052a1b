// The stream's messages applied to the local replica: rows of a full synchronisation, changes
// from the log, and the checkpoints that complete them, with the sync state saved alongside.
import type { RemoteChange } from '../db/remoteChange';
import type { StreamMessage } from './streamMessages';
import type { SyncStatus } from './syncStatus';
import { KEY_HAS_SYNCED, KEY_LAST_SYNCED, KEY_POSITION, KEY_SCOPE, KEY_SNAPSHOT } from './syncStateKeys';

/** Where a stream starts: the client's position, or a full synchronisation cut off to go on with. */
export interface StreamStart {
  /** Whose view of the data the stream's rows are (see streamScope). */
  scope: string;
  /** Position after the last change applied; null asks for a full synchronisation. */
  position: string | null;
  /** The cursor of the last applied rows message of a full synchronisation under way. */
  resume?: string;
}

type State = Record<string, string | null>;

export interface DownloadTarget {
  applyRemoteChanges(changes: readonly RemoteChange[], state: State, replaceAll: boolean): Promise<void>;
  setStatus(change: Partial<SyncStatus>): void;
}

export class StreamDownload {
  private fullSync: boolean;
  private firstRows = true;
  /** Messages taken since the last `flush`, applied together (see `take`). */
  private gathered: { changes: RemoteChange[]; state: State; replaceAll: boolean } | null = null;

  constructor(
    private readonly start: StreamStart,
    private readonly target: DownloadTarget,
  ) {
    this.fullSync = start.position === null;
  }

  /**
   * Takes one message. Messages that have arrived while the one before was applied are applied
   * together, in one transaction, at the next `flush`: a first synchronisation's commits cost
   * more than its rows.
   */
  async take(message: Exclude<StreamMessage, { type: 'keepalive' }>): Promise<void> {
    switch (message.type) {
      case 'rows': {
        // Rows come only in a full synchronisation, which the server may also start for a
        // client whose position it no longer holds: the first of a new one replaces the
        // local data, and until its checkpoint the local data is not whole. A message's
        // cursor is saved with its rows, so a cut link goes on after the last one applied.
        const replaceAll = this.firstRows && !(this.start.resume !== undefined && message.resumed === true);
        this.target.setStatus({ downloading: true, hasSynced: false });
        await this.gather(
          message.changes,
          {
            [KEY_SNAPSHOT]: message.cursor === undefined ? null : JSON.stringify({ scope: this.start.scope, cursor: message.cursor }),
            ...(this.firstRows ? { [KEY_HAS_SYNCED]: '0', [KEY_POSITION]: null } : {}),
          },
          replaceAll,
        );
        this.fullSync = true;
        this.firstRows = false;
        break;
      }
      case 'changes':
        this.target.setStatus({ downloading: true });
        // Within a full synchronisation the position waits for its checkpoint: until then
        // a cut link resumes the synchronisation, which sends these changes again.
        await this.gather(message.changes, this.fullSync ? {} : { [KEY_POSITION]: message.position }, false);
        break;
      case 'checkpoint':
        await this.checkpoint(message.position);
        break;
    }
  }

  /** Applies what was taken and not applied yet. */
  async flush(): Promise<void> {
    if (!this.gathered) return;
    const { changes, state, replaceAll } = this.gathered;
    this.gathered = null;
    await this.target.applyRemoteChanges(changes, state, replaceAll);
  }

  private async gather(changes: readonly RemoteChange[], state: State, replaceAll: boolean): Promise<void> {
    if (this.gathered && !replaceAll) {
      for (const change of changes) this.gathered.changes.push(change);
      Object.assign(this.gathered.state, state);
      return;
    }
    await this.flush();
    this.gathered = { changes: [...changes], state: { ...state }, replaceAll };
  }

  /** Everything up to `position` has come: the replica is whole and up to date. */
  private async checkpoint(position: string): Promise<void> {
    await this.flush();
    const now = new Date();
    await this.target.applyRemoteChanges(
      [],
      {
        [KEY_POSITION]: position,
        [KEY_SCOPE]: this.start.scope,
        [KEY_HAS_SYNCED]: '1',
        [KEY_LAST_SYNCED]: now.toISOString(),
        [KEY_SNAPSHOT]: null,
      },
      this.fullSync && this.firstRows, // an empty first synchronisation
    );
    this.fullSync = false;
    this.firstRows = false;
    this.target.setStatus({ downloading: false, hasSynced: true, lastSyncedAt: now });
  }
}
