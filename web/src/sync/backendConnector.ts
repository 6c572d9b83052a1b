// The page's one connector, created when the script loads; its client restores a stored session at
// once, and from then on every session report reaches the auth store.
import { createClient } from '@supabase/supabase-js';
import { settings } from '../config/settings';
import { BackendConnector } from './connector';
import { withDeadline } from './requestDeadline';

export const backendConnector = new BackendConnector(
  createClient(settings.backendUrl, settings.backendAnonKey, {
    auth: { persistSession: true, autoRefreshToken: true, storage: globalThis.localStorage },
    global: { fetch: withDeadline((...args) => globalThis.fetch(...args)) },
  }),
  { providerDomainWord: settings.syncProviderDomainWord },
);
backendConnector.followSession();
