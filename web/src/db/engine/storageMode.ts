import type { StorageMode } from './types';

/** IndexedDB with batch-atomic writes where the platform is Linux, the origin-private file system elsewhere. */
export function chooseStorageMode(platform: string): StorageMode {
  return platform.toLowerCase().includes('linux') ? 'idb-batch-atomic' : 'opfs-coop-sync';
}

export function browserPlatform(): string {
  const nav = globalThis.navigator as (Navigator & { userAgentData?: { platform?: string } }) | undefined;
  return nav?.userAgentData?.platform || nav?.platform || nav?.userAgent || '';
}
