// The page's only way to the native side: the host API object that the bridge installs in every
// view as window.__BRINEWELL__.

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface HostApi {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The reply as the UTF-8 bytes of its JSON text (for replies too large for one string). */
  invokeReplyBytes?(command: string, args?: Record<string, unknown>): Promise<Uint8Array>;
  /** The reply in parts of those bytes, each taken from the host as the one before is read. */
  invokeReplyParts?(
    command: string,
    args?: Record<string, unknown>,
  ): Promise<{
    /** The reply's bytes; null for a reply the host makes while it is sent. */
    size: number | null;
    next(): Promise<Uint8Array | null>;
    cancel(): Promise<void>;
  }>;
  event: {
    listen<T = unknown>(name: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten>;
  };
}

declare global {
  interface Window {
    __BRINEWELL__?: HostApi;
  }
}

export function hostApi(win: Window): HostApi | undefined {
  const api = win.__BRINEWELL__;
  if (!api || typeof api.invoke !== 'function' || typeof api.event?.listen !== 'function') {
    return undefined;
  }
  return api;
}
