export const BACKEND_UNREACHABLE = 'The backend cannot be reached. Check the network connection and try again.';

/**
 * Whether a failure is the backend client's report that no answer came at all (the request never
 * reached the backend): its message is only the browser view's own, such as "Load failed".
 */
function isUnreachable(error: object): boolean {
  const { name, status } = error as { name?: unknown; status?: unknown };
  return name === 'AuthRetryableFetchError' && status === 0;
}

/** The message a failure carries, or `fallback` when it carries none. */
export function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'object' && error !== null) {
    if (isUnreachable(error)) return BACKEND_UNREACHABLE;
    const { message } = error as { message?: unknown };
    if (typeof message === 'string' && message) return message;
  }
  return fallback;
}
