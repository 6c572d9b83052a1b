// Web locks for tests under Node, where there are none.
/** Web locks as one worker needs them: a lock is granted when free, in the order asked for. */
export function installLocks(): void {
  const held = new Map<string, Promise<void>>();
  const request = async (name: string, optionsOrCallback: unknown, maybeCallback?: (lock: unknown) => unknown) => {
    const options = (typeof optionsOrCallback === 'function' ? {} : optionsOrCallback) as { ifAvailable?: boolean };
    const callback = (typeof optionsOrCallback === 'function' ? optionsOrCallback : maybeCallback) as (lock: unknown) => unknown;
    if (options.ifAvailable && held.has(name)) return callback(null);
    const before = held.get(name) ?? Promise.resolve();
    let release!: () => void;
    const mine = new Promise<void>((ok) => (release = ok));
    held.set(
      name,
      before.then(() => mine),
    );
    await before;
    try {
      return await callback({ name, mode: 'exclusive' });
    } finally {
      release();
      if (held.get(name) === mine) held.delete(name);
    }
  };
  Object.defineProperty(globalThis, 'navigator', { value: { locks: { request } }, configurable: true });
}
