// Build settings of the main page (Vite environment variables, read when the page is built).
// Without any, the page talks to the backend stand-in on this machine; its api key is public and
// the stand-in does not check it, so a placeholder serves there.

export const settings = {
  /** The cloud backend's project address. */
  backendUrl: import.meta.env.VITE_BACKEND_URL || 'http://127.0.0.1:54321',
  /** The anonymous client key the backend's client is created with. */
  backendAnonKey: import.meta.env.VITE_BACKEND_ANON_KEY || 'local-stand-in',
  /** A word of the hosted sync provider's domain; its servers are scored without a request. */
  syncProviderDomainWord: import.meta.env.VITE_SYNC_PROVIDER_DOMAIN_WORD || '',
  /** The chat service's key (64 lowercase hexadecimal digits), passed to the chat command as it is. */
  chatApiKey: import.meta.env.VITE_CHAT_API_KEY || '',
};
