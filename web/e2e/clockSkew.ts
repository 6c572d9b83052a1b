// A page whose computer clock is off: Date tells the time `offsetMs` away from the true one, as
// on a laptop set to the wrong zone or a field station's clock that drifted. Timers and the
// monotonic clock are unchanged, as they are on such a computer.
import type { BrowserContext } from 'playwright-core';

export async function skewClock(context: BrowserContext, offsetMs: number): Promise<void> {
  await context.addInitScript((offset: number) => {
    const TrueDate = Date;
    class SkewedDate extends TrueDate {
      constructor(...args: unknown[]) {
        if (args.length === 0) super(TrueDate.now() + offset);
        else super(...(args as [string]));
      }
      static now() {
        return TrueDate.now() + offset;
      }
    }
    globalThis.Date = SkewedDate as DateConstructor;
  }, offsetMs);
}
