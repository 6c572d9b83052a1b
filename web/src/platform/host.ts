// Calls into the host from the main page: native commands and granted plug-in commands.
import { hostApi } from './hostApi';

export type HostInvoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export const invokeHost: HostInvoke = (command, args) => {
  const api = hostApi(window);
  if (!api) return Promise.reject(new Error('The host bridge is not available'));
  return api.invoke(command, args);
};

/** A rejection's text as the host sent it. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return JSON.stringify(reason);
}
