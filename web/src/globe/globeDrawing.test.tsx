// @vitest-environment happy-dom
// When the globe draws: only while something on it changes. The globe library is replaced by a
// recorder of the calls it is given (there is no WebGL here).
import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { pageFixture, type PageFixture } from '../test/pageFixture';
import { GlobeComponent } from './GlobeComponent';

vi.mock('../sync/backendConnector', () => ({ backendConnector: { client: {} } }));
const calls = vi.hoisted(() => [] as string[]);
vi.mock('globe.gl', () => ({
  default: class {
    constructor() {
      // every setter chains; the calls that matter here are recorded
      const globe: object = new Proxy(this, {
        get: (_target, name) =>
          name === 'then'
            ? undefined
            : (...args: unknown[]) => {
                if (name === 'onGlobeReady') (args[0] as () => void)();
                if (['pointsData', 'resumeAnimation', 'pauseAnimation'].includes(String(name))) calls.push(String(name));
                return globe;
              },
      });
      return globe;
    }
  },
}));

let page: PageFixture;
beforeEach(async () => {
  calls.length = 0;
  page = await pageFixture();
});
afterEach(async () => {
  cleanup();
  await page.close();
});

const count = (name: string) => calls.filter((c) => c === name).length;

test('the globe is given its points and drawn again only when they change, and stops while the page is hidden', async () => {
  render(<GlobeComponent />, { wrapper: page.wrapper });
  await waitFor(() => expect(count('pointsData')).toBeGreaterThan(0));
  const settled = { points: count('pointsData'), resumed: count('resumeAnimation') };
  // the points query runs again (its table changed) and finds the same points
  await page.db.execute("UPDATE sample_locations SET label = label || '' WHERE id = 'loc-bird'");
  await page.db.execute("INSERT INTO sample_locations (id, label, lat, long, is_enabled, char_id) VALUES ('loc-other', 'Other', -70, 150, 0, 'OTH')");
  await new Promise((ok) => setTimeout(ok, 300));
  expect({ points: count('pointsData'), resumed: count('resumeAnimation') }).toEqual(settled);

  Object.defineProperty(document, 'hidden', { value: true, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
  expect(calls.at(-1)).toBe('pauseAnimation');
  Object.defineProperty(document, 'hidden', { value: false, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
  expect(calls.at(-1)).toBe('resumeAnimation');
});
