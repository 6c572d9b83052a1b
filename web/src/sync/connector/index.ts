// The sync client's connector: credentials with the nearest sync server, and uploads of local
// changes through the cloud backend's table interface.
import type { AuthChangeEvent, Session, SupabaseClient } from '@supabase/supabase-js';
import { useAuthStore } from '../../state/authStore';
import { readAccessClaims } from '../../state/claims';
import { getPermissionsForRole } from '../../state/permissions';
import type { LocalDatabase } from '../../db/localDatabase';
import type { SyncConnector, SyncCredentials, LocalReplica } from '../localReplica';
import { withDeadline } from '../requestDeadline';
import { useSessionProblem } from '../sessionProblem';
import { readServerRows, uploadData, type TableClient, type UploadSource } from './uploadData';

export interface SyncServer {
  server_url: string;
}

export interface ServerScore {
  server: SyncServer;
  ping: number;
}

export interface BackendConnectorOptions {
  /** A word of the hosted sync provider's domain: its servers score 300 ms without a request. */
  providerDomainWord?: string;
  fetch?: typeof fetch;
}

const PROVIDER_PING_MS = 300;
/** A server whose liveness probe takes longer than this counts as down. */
export const PING_DEADLINE_MS = 5000;

// The reports of the backend client that carry the user's current session.
const SESSION_REPORTS: ReadonlySet<AuthChangeEvent> = new Set<AuthChangeEvent>([
  'SIGNED_IN',
  'SIGNED_OUT',
  'USER_UPDATED',
  'INITIAL_SESSION',
  'TOKEN_REFRESHED',
  // a deleted user is reported as a sign-out by current clients; older ones name it
  'USER_DELETED' as AuthChangeEvent,
]);

export class BackendConnector implements SyncConnector {
  readonly client: SupabaseClient;
  /** The id of the user whose claims were last put into the auth store. */
  lastUserId: string | null = null;
  private readonly providerDomainWord: string;
  private readonly fetchImpl: typeof fetch;
  /** The renewal under way, by the token it replaces. */
  private renewal: { refused: string; done: Promise<string | null> } | null = null;
  /** Tokens that a renewal gave: one refused in its turn is not renewed again. */
  private readonly renewedTokens = new Set<string>();

  constructor(client: SupabaseClient, options: BackendConnectorOptions = {}) {
    this.client = client;
    this.providerDomainWord = options.providerDomainWord ?? '';
    this.fetchImpl = withDeadline(options.fetch ?? ((...args) => globalThis.fetch(...args)), PING_DEADLINE_MS);
  }

  async fetchCredentials(): Promise<SyncCredentials | null> {
    try {
      const { data, error } = await this.client.auth.getSession();
      if (error) throw error;
      const session = data.session;
      if (!session) return null;
      const endpoint = await this.pickSyncServer(session.user.id);
      return {
        endpoint,
        token: session.access_token ?? '',
        ...(session.expires_at !== undefined ? { expiresAt: new Date(session.expires_at * 1000) } : {}),
        user: session.user,
      };
    } catch (error) {
      console.error('Failed to fetch credentials:', error instanceof Error ? error.message : error);
      throw error;
    }
  }

  async pickSyncServer(userId: string): Promise<string> {
    const { data, error } = await this.client.rpc('get_ps_servers');
    if (error) throw new Error(`get_ps_servers failed: ${error.message}`, { cause: error });
    const servers = (Array.isArray(data) ? data : []) as SyncServer[];
    if (servers.length === 0) throw new Error('get_ps_servers returned no sync servers');
    const scores: ServerScore[] = await Promise.all(servers.map(async (server) => ({ server, ping: await this.measureServerPing(server.server_url) })));
    let best = scores[0];
    for (const score of scores) if (score.ping < best.ping) best = score;
    console.log(`Assigned user ${userId} to server ${best.server.server_url} (ping: ${best.ping.toFixed(2)}ms)`);
    return best.server.server_url;
  }

  async measureServerPing(url: string): Promise<number> {
    console.log(`Measuring ping for ${url}`);
    if (this.providerDomainWord && url.includes(this.providerDomainWord)) return PROVIDER_PING_MS;
    const start = performance.now();
    try {
      await this.fetchImpl(`${url}/probes/liveness`, { method: 'HEAD' });
      return performance.now() - start;
    } catch {
      return Infinity;
    }
  }

  /**
   * The token to use in place of one the backend refused (401): the session's own when it has
   * moved on already, else the token of one refresh. A refresh the backend refuses ends the
   * session, and says so; a token that a renewal gave and the backend refused in its turn is not
   * renewed again, and the backend's text is shown. Null when no token can be had.
   */
  renewSession(refused: string, refusal?: string): Promise<string | null> {
    if (this.renewal?.refused === refused) return this.renewal.done;
    const done = this.renew(refused, refusal).finally(() => {
      if (this.renewal?.done === done) this.renewal = null;
    });
    this.renewal = { refused, done };
    return done;
  }

  private async renew(refused: string, refusal: string | undefined): Promise<string | null> {
    const { data } = await this.client.auth.getSession();
    const current = data.session?.access_token;
    if (!current) return null;
    if (current !== refused) return current;
    if (this.renewedTokens.has(refused)) {
      useSessionProblem.getState().setProblem(refusal || 'The backend refused the session');
      return null;
    }
    const { data: renewed, error } = await this.client.auth.refreshSession();
    if (error || !renewed.session) {
      console.warn('Session refresh failed:', error?.message ?? 'no session');
      // A refresh that never reached the backend leaves the session for the next attempt; one
      // the backend refused, after it refused the token, leaves nothing to sign in with.
      if (error?.name === 'AuthRetryableFetchError') return null;
      useSessionProblem.getState().setProblem(`Signed out: ${error?.message || 'the session could not be refreshed'}`);
      await this.client.auth.signOut({ scope: 'local' }).catch(() => undefined);
      return null;
    }
    const token = renewed.session.access_token;
    this.renewedTokens.clear();
    this.renewedTokens.add(token);
    return token;
  }

  /** The stream's token was refused: true when a renewed one is there to try. */
  async renewCredentials(refused: SyncCredentials, refusal?: string): Promise<boolean> {
    return (await this.renewSession(refused.token, refusal)) !== null;
  }

  uploadData(database: LocalReplica | UploadSource, attempt?: number, maxAttempts?: number, batchSize?: number): Promise<void> {
    return uploadData(this.client as unknown as TableClient, database, attempt, maxAttempts, batchSize);
  }

  /**
   * Discards a refused upload: its rows take the server's state, read now (rows the server lacks
   * are removed locally). Fails, changing nothing, when the server's rows cannot be read.
   */
  async discardRefusedUpload(database: LocalDatabase, noticeId: number): Promise<void> {
    const rows = await database.refusedRows(noticeId);
    const serverRows = await readServerRows(this.client as unknown as TableClient, rows);
    await database.discardRefusedUpload(noticeId, serverRows);
  }

  // ---- sign-in ------------------------------------------------------------------------------

  /** Puts every session report of the backend client into the auth store, then the current session. */
  followSession(): void {
    this.client.auth.onAuthStateChange((event, session) => {
      // A new session, or one refreshed, works again until the backend says otherwise.
      if (event === 'SIGNED_IN' || event === 'TOKEN_REFRESHED') useSessionProblem.getState().setProblem(null);
      if (SESSION_REPORTS.has(event)) this.handleSessionChange(session);
    });
    void this.initSession();
  }

  async initSession(): Promise<void> {
    const { data, error } = await this.client.auth.getSession();
    if (error) {
      console.error('Error initializing session:', error.message);
      return;
    }
    this.handleSessionChange(data.session);
  }

  /** A new user's claims fill the store; a refreshed token or a repeat for the same user changes nothing. */
  handleSessionChange(session: Session | null): void {
    if (!session) return;
    const { role, organizationId } = readAccessClaims(session.access_token);
    const userId = session.user?.id ?? null;
    if (userId === this.lastUserId) return;
    console.log('User state changed:', { previousUserId: this.lastUserId, userId, role, organizationId });
    this.lastUserId = userId;
    const store = useAuthStore.getState();
    store.setUser(session.user);
    store.setUserId(userId);
    store.setRole(role);
    store.setOrganizationId(organizationId);
    store.setPermissions(this.getPermissionsForRole(role));
  }

  getPermissionsForRole(role: string | null): ReturnType<typeof getPermissionsForRole> {
    return getPermissionsForRole(role);
  }

  async login(email: string, password: string): Promise<void> {
    const { error } = await this.client.auth.signInWithPassword({ email, password });
    if (error) throw error;
  }

  async signUp(email: string, password: string) {
    const { data, error } = await this.client.auth.signUp({ email, password });
    if (error) throw error;
    return data;
  }

  async logout(): Promise<void> {
    const { error } = await this.client.auth.signOut();
    if (error) throw error;
  }

  async resetPassword(email: string): Promise<void> {
    const { error } = await this.client.auth.resetPasswordForEmail(email);
    if (error) throw error;
  }
}
