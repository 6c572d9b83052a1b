/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BACKEND_URL?: string;
  readonly VITE_BACKEND_ANON_KEY?: string;
  readonly VITE_SYNC_PROVIDER_DOMAIN_WORD?: string;
  readonly VITE_CHAT_API_KEY?: string;
}
