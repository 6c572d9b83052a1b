// The page's one connector, created when the script loads; its client restores a stored session at
// once, and from then on every session report reaches the auth store.
import { createClient } from '@supabase/supabase-js';
import { settings } from '../config/settings';
import { BackendConnector } from './connector';
import { withLocalExpiry } from './localExpiry';
import { withDeadline } from './requestDeadline';
import { withSessionRenewal } from './sessionRenewal';

// A table request refused for its token is sent again with the connector's renewed token.
const renew = (refused: string, refusal: string) => backendConnector.renewSession(refused, refusal);

export const backendConnector: BackendConnector = new BackendConnector(
  createClient(settings.backendUrl, settings.backendAnonKey, {
    auth: { persistSession: true, autoRefreshToken: true, storage: globalThis.localStorage },
    global: { fetch: withSessionRenewal(withLocalExpiry(withDeadline((...args) => globalThis.fetch(...args))), renew) },
  }),
  { providerDomainWord: settings.syncProviderDomainWord },
);
backendConnector.followSession();
