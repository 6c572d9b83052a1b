// The sync client: a local replica of the organisation's data, kept in step with the sync service. It streams the
// organisation's changes in, hands local changes to the connector for upload, and reports status.
import { LocalDatabase, type LocalDatabaseOptions } from '../db/localDatabase';
import type { RemoteChange } from '../db/remoteChange';
import type { TransactionHead } from '../db/uploadQueue';
import { applyRemoteChanges } from './remoteChanges';
import { STREAM_PATH, readAheadInGroups, readLines } from './protocol';
import type { StreamMessage, StreamRequest } from './streamMessages';
import { SilenceWatch } from './silenceWatch';
import { StreamDownload, type StreamStart } from './streamDownload';
import { KEY_HAS_SYNCED, KEY_LAST_SYNCED, KEY_POSITION, KEY_SCOPE, KEY_SNAPSHOT } from './syncStateKeys';
import { streamScope } from './streamScope';
import { initialSyncStatus, sameStatus, type SyncStatus, type SyncStatusListener } from './syncStatus';

export interface SyncCredentials {
  endpoint: string;
  token: string;
  expiresAt?: Date;
  user?: unknown;
}

export interface SyncConnector {
  fetchCredentials(): Promise<SyncCredentials | null>;
  uploadData(database: LocalReplica): Promise<void>;
  /** The stream refused these credentials' token (401): true when renewed ones are there to fetch. */
  renewCredentials?(refused: SyncCredentials, refusal: string): Promise<boolean>;
}

export interface SyncTimings {
  retryDelayMs: number;
  uploadThrottleMs: number;
  uploadRetryDelayMs: number;
  credentialsMarginMs: number;
}

export const DEFAULT_TIMINGS: SyncTimings = {
  retryDelayMs: 5000,
  uploadThrottleMs: 1000,
  uploadRetryDelayMs: 5000,
  credentialsMarginMs: 30_000,
};

export interface LocalReplicaOptions extends LocalDatabaseOptions {
  fetch?: typeof fetch;
  timings?: Partial<SyncTimings>;
}

/** Stream messages read ahead while one is applied (each holds up to a few thousand rows). */
const READ_AHEAD = 8;

class StreamRefused extends Error {
  constructor(
    readonly status: number,
    message: string,
    /** The server's own text of the refusal. */
    readonly body = '',
  ) {
    super(message);
  }
}

function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
    signal.addEventListener('abort', done);
  });
}

export class LocalReplica extends LocalDatabase {
  private status: SyncStatus = initialSyncStatus;
  private readonly statusListeners = new Set<SyncStatusListener>();
  private readonly fetchImpl: typeof fetch;
  private readonly timings: SyncTimings;
  private session: { abort: AbortController; loop: Promise<void>; connector: SyncConnector } | null = null;
  private credentials: SyncCredentials | null = null;
  private uploading = false;
  private uploadAgain = false;
  private lastUploadStart = -Infinity;
  private readonly ready: Promise<void>;

  constructor(options: LocalReplicaOptions) {
    super(options);
    this.fetchImpl = options.fetch ?? ((...args) => globalThis.fetch(...args));
    this.timings = { ...DEFAULT_TIMINGS, ...options.timings };
    this.ready = this.loadStatus().catch(() => undefined);
    this.onTablesChanged((tables) => {
      if (tables.has('ps_crud')) this.triggerUpload();
      if (tables.has('ps_upload_notices')) {
        void this.loadRefusal();
        this.triggerUpload();
      }
    });
  }

  private async loadStatus(): Promise<void> {
    const [hasSynced, lastSynced] = [await this.getState(KEY_HAS_SYNCED), await this.getState(KEY_LAST_SYNCED)];
    this.setStatus({ hasSynced: hasSynced === '1', lastSyncedAt: lastSynced ? new Date(lastSynced) : undefined });
    await this.loadRefusal();
  }

  /** The sync error: the backend's message for the latest refused upload, while one waits. */
  private async loadRefusal(): Promise<void> {
    const refused = (await this.getUploadNotices()).filter((notice) => notice.kind === 'refused');
    this.setStatus({ error: refused.at(-1)?.message });
  }

  // ---- status -------------------------------------------------------------------------------

  get currentStatus(): SyncStatus {
    return this.status;
  }

  get connected(): boolean {
    return this.status.connected;
  }

  registerListener(listener: SyncStatusListener): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  /** The connector's word on the upload under way (see UploadSource.reportUploadSent). */
  reportUploadSent(sent: number): void {
    const progress = this.status.uploadProgress;
    if (progress) this.setStatus({ uploadProgress: { ...progress, sent } });
  }

  private setStatus(change: Partial<SyncStatus>): void {
    const next = { ...this.status, ...change };
    if (sameStatus(next, this.status)) return;
    this.status = next;
    for (const listener of [...this.statusListeners]) listener(next);
  }

  // ---- connecting ---------------------------------------------------------------------------

  /**
   * Ends any connection, then starts the stream with `connector`. Settles at the first report of
   * whether the stream connected, either way; after that it keeps trying until disconnected.
   */
  async connect(connector: SyncConnector): Promise<void> {
    await this.disconnect();
    await this.init();
    await this.ready;
    const abort = new AbortController();
    let settle!: () => void;
    const settled = new Promise<void>((resolve) => (settle = resolve));
    const loop = this.streamLoop(connector, abort.signal, () => settle());
    this.session = { abort, loop, connector };
    await settled;
  }

  async disconnect(): Promise<void> {
    const session = this.session;
    if (!session) return;
    this.session = null;
    session.abort.abort();
    await session.loop;
    this.credentials = null;
    this.setStatus({ connected: false, connecting: false, downloading: false });
  }

  /** Disconnects and erases every local row, the upload queue and the synchronisation state. */
  async disconnectAndClear(): Promise<void> {
    await this.disconnect();
    await this.clearAll();
    this.setStatus({ hasSynced: false, lastSyncedAt: undefined, uploading: false, error: undefined });
  }

  /** Applies downloaded changes and saves `state` with them (see `applyRemoteChanges`). */
  applyRemoteChanges(changes: readonly RemoteChange[], state: Record<string, string | null>, replaceAll = false): Promise<void> {
    return applyRemoteChanges(this, changes, state, replaceAll);
  }

  private async getCredentials(connector: SyncConnector): Promise<SyncCredentials | null> {
    const held = this.credentials;
    const fresh = held?.expiresAt !== undefined && held.expiresAt.getTime() - Date.now() > this.timings.credentialsMarginMs;
    if (!fresh) this.credentials = await connector.fetchCredentials();
    return this.credentials;
  }

  private async streamLoop(connector: SyncConnector, signal: AbortSignal, settle: () => void): Promise<void> {
    while (!signal.aborted) {
      this.setStatus({ connecting: true });
      let renewed = false;
      try {
        const credentials = await this.getCredentials(connector);
        if (!credentials) throw new Error('No credentials: not signed in');
        if (credentials.endpoint.endsWith('/')) {
          throw new Error(`The sync server address must not end with "/": ${credentials.endpoint}`);
        }
        try {
          await this.streamOnce(credentials, signal, () => {
            this.setStatus({ connected: true, connecting: false });
            settle();
            this.triggerUpload();
          });
        } catch (error) {
          // A token refused is renewed once, and the stream tried again with it at once.
          if (error instanceof StreamRefused && error.status === 401 && connector.renewCredentials && !signal.aborted) {
            this.credentials = null;
            renewed = await connector.renewCredentials(credentials, error.body);
          }
          throw error;
        }
      } catch (error) {
        if (signal.aborted) break;
        if (error instanceof StreamRefused && (error.status === 401 || error.status === 403)) this.credentials = null;
        console.warn('Sync stream:', error instanceof Error ? error.message : error);
      }
      this.setStatus({ connected: false, connecting: false, downloading: false });
      settle();
      if (!renewed) await sleep(this.timings.retryDelayMs, signal);
    }
  }

  /** One stream: from where the replica stands, its messages applied until it ends or fails. */
  private async streamOnce(credentials: SyncCredentials, signal: AbortSignal, onConnected: () => void): Promise<void> {
    const start = await this.streamStart(credentials.token);
    const watch = new SilenceWatch();
    const stop = () => watch.link.abort();
    signal.addEventListener('abort', stop);
    try {
      const body = await this.openStream(credentials, start, watch);
      onConnected();
      await this.download(body, start, watch);
      if (!signal.aborted) throw new Error('The sync stream ended');
    } catch (error) {
      throw watch.failure(error, signal.aborted);
    } finally {
      signal.removeEventListener('abort', stop);
      watch.link.abort();
    }
  }

  /** Where the next stream starts for the holder of `token`. */
  private async streamStart(token: string): Promise<StreamStart> {
    // A token for another user, organisation or role sees other rows: start a new first synchronisation.
    const scope = streamScope(token);
    const storedScope = await this.getState(KEY_SCOPE);
    const position = storedScope === scope ? await this.getState(KEY_POSITION) : null;
    // A full synchronisation cut off goes on after its last applied batch.
    const snapshot = position === null ? readSnapshot(await this.getState(KEY_SNAPSHOT)) : null;
    const resume = snapshot?.scope === scope ? snapshot.cursor : undefined;
    return { scope, position, ...(resume === undefined ? {} : { resume }) };
  }

  /** Asks for the stream; an answer that does not come counts as silence too: a dead link holds the request forever. */
  private async openStream(credentials: SyncCredentials, start: StreamStart, watch: SilenceWatch): Promise<ReadableStream<Uint8Array>> {
    const request: StreamRequest = start.resume === undefined ? { position: start.position } : { position: start.position, resume: start.resume };
    watch.waiting();
    const response = await this.fetchImpl(`${credentials.endpoint}${STREAM_PATH}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${credentials.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
      signal: watch.link.signal,
    }).finally(() => watch.heard());
    if (!response.ok || !response.body) {
      const text = await response.text().catch(() => '');
      throw new StreamRefused(response.status, `The sync server refused the stream (${response.status}) ${text}`.trim(), refusalText(text));
    }
    return response.body;
  }

  /** Applies the stream's messages as they come; those read ahead together go in one transaction. */
  private async download(body: ReadableStream<Uint8Array>, start: StreamStart, watch: SilenceWatch): Promise<void> {
    const messages = new StreamDownload(start, {
      applyRemoteChanges: (changes, state, replaceAll) => this.applyRemoteChanges(changes, state, replaceAll),
      setStatus: (change) => this.setStatus(change),
    });
    try {
      for await (const lines of readAheadInGroups(readLines(body, watch.link.signal, watch), READ_AHEAD)) {
        for (const line of lines) {
          const message = JSON.parse(line) as StreamMessage;
          if (message.type !== 'keepalive') await messages.take(message);
          else if (message.heartbeatMs !== undefined && message.heartbeatMs > 0) watch.heartbeat(message.heartbeatMs);
        }
        await messages.flush();
      }
    } finally {
      watch.heard();
    }
  }

  // ---- uploading ----------------------------------------------------------------------------

  private triggerUpload(): void {
    if (!this.session || !this.status.connected) return;
    if (this.uploading) {
      this.uploadAgain = true;
      return;
    }
    void this.uploadLoop(this.session);
  }

  private async uploadLoop(session: NonNullable<typeof this.session>): Promise<void> {
    this.uploading = true;
    const { signal } = session.abort;
    try {
      do {
        this.uploadAgain = false;
        while (!signal.aborted && this.status.connected) {
          const next = await this.nextTransactionHead();
          // A refused transaction waits for the researcher; a new notice wakes the loop.
          if (!next || next.refused) break;
          const wait = this.lastUploadStart + this.timings.uploadThrottleMs - Date.now();
          if (wait > 0) await sleep(wait, signal);
          if (signal.aborted || !this.status.connected) break;
          this.lastUploadStart = Date.now();
          this.setStatus({ uploading: true, uploadProgress: { transactionId: next.transactionId, sent: 0 } });
          try {
            await session.connector.uploadData(this);
          } catch (error) {
            console.error('Upload failed:', error instanceof Error ? error.message : error);
          } finally {
            this.setStatus({ uploading: false });
          }
          if (sameHead(next, await this.nextTransactionHead())) {
            await sleep(this.timings.uploadRetryDelayMs, signal);
          }
        }
      } while (this.uploadAgain && !signal.aborted && this.status.connected);
    } finally {
      this.uploading = false;
      // A connection made again while this session's upload was under way asked for an upload
      // then, and was told that one ran: it is this one's turn now.
      if (this.session !== session) this.triggerUpload();
    }
  }
}

function readSnapshot(text: string | null): { scope: string; cursor: string } | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as { scope?: unknown; cursor?: unknown };
    return typeof value.scope === 'string' && typeof value.cursor === 'string' ? { scope: value.scope, cursor: value.cursor } : null;
  } catch {
    return null;
  }
}

/** The message of a refusal's JSON body, or the body itself. */
function refusalText(body: string): string {
  try {
    const { message } = JSON.parse(body) as { message?: unknown };
    if (typeof message === 'string') return message;
  } catch {
    // not JSON: the text as it came
  }
  return body.trim();
}

function sameHead(a: TransactionHead, b: TransactionHead | null): boolean {
  return b !== null && a.transactionId === b.transactionId && a.firstEntry === b.firstEntry;
}
