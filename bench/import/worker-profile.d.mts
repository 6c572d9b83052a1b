import type { CDPSession } from 'playwright-core';
export function profileDatabaseWorker(cdp: CDPSession): Promise<{ stop(): Promise<unknown> }>;
export function ownTimes(profile: unknown): [string, number, number][];
