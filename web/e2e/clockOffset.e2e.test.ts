// Pages whose clocks are two hours behind and ahead of the backend's, over several token
// lifetimes: every row each one writes reaches PostgreSQL, and neither refreshes its session
// more than twice as often as a page on the true clock.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { skewClock } from './clockSkew';
import { startStandIn, type StandIn } from './standIn';
import { DEMO_ORG, hasSynced, openPage, until } from './syncPages';

const TOKEN_SECONDS = 120;
const LIFETIMES = 3;
const WRITE_EVERY_MS = 15_000;
const HOURS_2 = 2 * 3600 * 1000;

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn('clocks', { accessTokenSeconds: TOKEN_SECONDS });
});
afterAll(async () => {
  await standIn?.stop();
});

interface Clock {
  name: string;
  offsetMs: number;
  email: string;
  page?: Page;
  refreshes: number;
  written: string[];
}

test(
  'clocks two hours behind and ahead keep synchronising over several token lifetimes',
  async () => {
    const clocks: Clock[] = [
      { name: 'behind', offsetMs: -HOURS_2, email: 'lead@demo.brinewell.test', refreshes: 0, written: [] },
      { name: 'true', offsetMs: 0, email: 'researcher@demo.brinewell.test', refreshes: 0, written: [] },
      { name: 'ahead', offsetMs: HOURS_2, email: 'admin@demo.brinewell.test', refreshes: 0, written: [] },
    ];
    for (const clock of clocks) {
      const context = await standIn.browser.newContext();
      await skewClock(context, clock.offsetMs);
      context.on('request', (request) => {
        if (request.url().includes('/auth/v1/token?grant_type=refresh_token')) clock.refreshes++;
      });
      clock.page = await openPage(standIn, context);
      expect(await clock.page.evaluate(([e, p]) => window.harness.signIn(e, p), [clock.email, standIn.seedPassword])).toBeNull();
      await hasSynced(clock.page, 120_000);
    }
    // the clocks are as set
    for (const clock of clocks) {
      const skew = (await clock.page!.evaluate(() => Date.now())) - Date.now();
      expect(Math.abs(skew - clock.offsetMs)).toBeLessThan(5_000);
    }

    const end = Date.now() + LIFETIMES * TOKEN_SECONDS * 1000;
    for (let i = 0; Date.now() < end; i++) {
      for (const clock of clocks) {
        const id = `clock-${clock.name}-${i}`;
        await clock.page!.evaluate(
          ([id, org]) =>
            window.harness.exec(
              `INSERT INTO file_nodes (id, org_id, name, type, created_at, updated_at, version, droppable) VALUES (?, ?, ?, 'folder', '2024-01-01', '2024-01-01', 1, 0)`,
              [id, org, id],
            ),
          [id, DEMO_ORG],
        );
        clock.written.push(id);
      }
      await new Promise((r) => setTimeout(r, WRITE_EVERY_MS));
    }

    for (const clock of clocks) {
      const arrived = await until(
        async () => (await standIn.pool.query<{ id: string }>('SELECT id FROM file_nodes WHERE id = ANY($1::text[])', [clock.written])).rows.length,
        (n) => n === clock.written.length,
        60_000,
      ).catch(() => -1);
      const logs = arrived === clock.written.length ? [] : await clock.page!.evaluate(() => window.harness.logs.slice(-10));
      expect({ clock: clock.name, arrived, logs }).toEqual({ clock: clock.name, arrived: clock.written.length, logs: [] });
      expect(await clock.page!.evaluate(() => window.harness.pendingUploads())).toBe(0);
    }
    const [behind, trueClock, ahead] = clocks.map((c) => c.refreshes);
    console.log(`refreshes over ${LIFETIMES} token lifetimes: behind ${behind}, true ${trueClock}, ahead ${ahead}`);
    expect(trueClock).toBeGreaterThan(0);
    expect(behind).toBeLessThanOrEqual(2 * trueClock);
    expect(ahead).toBeLessThanOrEqual(2 * trueClock);
    for (const clock of clocks) await clock.page!.context().close();
  },
  LIFETIMES * TOKEN_SECONDS * 1000 + 300_000,
);
