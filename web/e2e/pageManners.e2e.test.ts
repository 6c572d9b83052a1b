// How the main page behaves for a researcher at a 1280x800 window, in Chromium with the native core
// behind the page and the backend stand-in on PostgreSQL: the keyboard's focus is always visible,
// the date picker chooses years and months, the theme menu marks the current theme, the chat
// button covers no content, and a dark page is dark from its first paint.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { LOOPBACK, SHOTS, chooseTheme, mainAppSuite, untilOrganisationKnown } from './main-app';
import { openEvent, seedEvent } from './importFixtures';

const available = existsSync(LOOPBACK);
const EVENT = '2026-03-01-CRO-01-KEYS';

const suite = mainAppSuite('page-manners', {
  available,
  setUp: async (standIn) => {
    const [{ id: org }] = (await standIn.pool.query('SELECT id FROM organizations LIMIT 1')).rows as { id: string }[];
    await seedEvent(standIn, org!, EVENT);
  },
});

/**
 * Tabs through the page `stops` times; at each stop, whether the focused control or the row it
 * sits in looks different from when it is not focused (an outline or a ring). The ones that do
 * not, described.
 */
async function unseenFocusStops(page: Page, stops: number): Promise<string[]> {
  const unseen: string[] = [];
  for (let i = 0; i < stops; i++) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null;
      if (!element || element === document.body) return null;
      const looks = (e: Element | null) => {
        if (!e) return '';
        const style = getComputedStyle(e);
        const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 && !/rgba\(.*, 0\)/.test(style.outlineColor) ? style.outlineColor : '';
        return `${outline}|${style.boxShadow}`;
      };
      const focused = [looks(element), looks(element.parentElement)];
      element.blur();
      const blurred = [looks(element), looks(element.parentElement)];
      element.focus();
      const name = element.getAttribute('aria-label') || element.textContent?.trim().slice(0, 40) || element.tagName;
      return { name: `${element.tagName.toLowerCase()} "${name}"`, visible: focused[0] !== blurred[0] || focused[1] !== blurred[1] };
    });
    if (seen && !seen.visible && !unseen.includes(seen.name)) unseen.push(seen.name);
  }
  return unseen;
}

const overlaps = (a: { x: number; y: number; width: number; height: number }, b: typeof a) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe.skipIf(!available)('the page at 1280x800', () => {
  test('every stop of the keyboard shows its focus, in the sidebar, the card and the tiles, in both themes', async () => {
    const page = await suite.signedIn('researcher');
    await openEvent(page, EVENT);
    for (const choice of ['Light', 'Dark'] as const) {
      await chooseTheme(page, choice);
      await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: EVENT, exact: true }).focus();
      expect(await unseenFocusStops(page, 45), choice).toEqual([]);
    }
    await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name: EVENT, exact: true }).focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    await page.getByRole('complementary', { name: 'Sample organisation' }).screenshot({ path: join(SHOTS, 'page-focus-tree-dark.png') });
  });

  test('the chat button covers none of the tiles once the sample view is scrolled to its end', async () => {
    const page = await suite.signedIn('researcher');
    await openEvent(page, EVENT);
    await page.getByRole('main', { name: 'Sample view' }).evaluate((main) => main.scrollTo(0, main.scrollHeight));
    await page.waitForTimeout(200);
    const chat = (await page.getByRole('button', { name: 'Open Chatbot' }).boundingBox())!;
    for (const id of ['nutrient_ammonia', 'ctd', 'sequence']) {
      const box = (await page.getByTestId(`dropbox-${id}`).boundingBox())!;
      expect(overlaps(box, chat), id).toBe(false);
    }
    await page.screenshot({ path: join(SHOTS, 'page-tiles-chat-1280x800.png') });
  });

  test('the collection date picker chooses a year and a month from lists; the theme menu marks the current theme', async () => {
    const page = await suite.signedIn('researcher');
    await untilOrganisationKnown(page);
    await page.getByRole('button', { name: 'New Sampling Event' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create New Sampling Event' });
    await dialog.getByRole('button', { name: 'Collection Date' }).click();
    await page.getByRole('combobox', { name: 'Choose the Year' }).selectOption('2021');
    await page.getByRole('combobox', { name: 'Choose the Month' }).selectOption('11');
    for (const choice of ['light', 'dark']) {
      await page.evaluate((theme) => {
        document.documentElement.classList.remove('light', 'dark');
        document.documentElement.classList.add(theme);
      }, choice);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(SHOTS, `page-date-picker-${choice}.png`) });
    }
    await page.locator('.rdp-day_button', { hasText: /^15$/ }).first().click();
    await dialog.getByRole('button', { name: 'Collection Date' }).getByText('December 15th, 2021').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await chooseTheme(page, 'Dark');
    await page.getByRole('button', { name: 'Toggle theme' }).click();
    const marked = await page.getByRole('menuitem').evaluateAll((items) => items.filter((i) => i.getAttribute('aria-current') === 'true').map((i) => i.textContent));
    expect(marked).toEqual(['Dark']);
    await page.screenshot({ path: join(SHOTS, 'page-theme-menu-dark.png') });
    await page.keyboard.press('Escape');
  });

  test('a page whose theme is dark is dark before its scripts have run', async () => {
    const page = await suite.signedIn('researcher');
    await chooseTheme(page, 'Dark');
    // the page again, without its bundle: what shows until the scripts have run
    await page.route('**/assets/*.js', (route) => route.abort());
    await page.reload();
    const root = await page.evaluate(() => ({
      classes: document.documentElement.className,
      background: getComputedStyle(document.documentElement).backgroundColor,
    }));
    expect(root.classes).toContain('dark');
    const [r, g, b] = root.background.match(/\d+/g)!.map(Number);
    expect(r! + g! + b!, root.background).toBeLessThan(120);
  });
});
