// The main page as a researcher sees it, for the desktop tests: elements found by their role and
// accessible name (as a screen reader names them), clicked and typed into through WebDriver, so
// that the real application gets real pointer and key events.
import { WAIT_DEFAULT_MS, sleep, waitFor } from './lib.mjs';

// Runs in the page: the visible elements of a role whose accessible name is `name` (exact, or
// containing it when `partial`), inside the element `within` when one is given.
const FIND = `
const [role, name, partial, within, filter, byText] = arguments;
const selectors = {
  button: 'button,[role=button]', link: 'a[href],[role=link]', textbox: 'input:not([type=checkbox]):not([type=radio]),textarea,[role=textbox]',
  heading: 'h1,h2,h3,h4,h5,h6,[role=heading]', dialog: '[role=dialog],[role=alertdialog]', tab: '[role=tab]',
  treeitem: '[role=treeitem]', menuitem: '[role=menuitem],[role=menuitemradio]', option: '[role=option]',
  combobox: '[role=combobox]', switch: '[role=switch]', checkbox: 'input[type=checkbox],[role=checkbox]', main: 'main,[role=main]', region: 'section[aria-label],[role=region]',
  complementary: 'aside,[role=complementary]', status: '[role=status]', tabpanel: '[role=tabpanel]', any: '[aria-label],[id]',
};
const textOf = (id) => document.getElementById(id)?.textContent ?? '';
const nameOf = (e) => {
  if (e.hasAttribute('aria-labelledby')) return e.getAttribute('aria-labelledby').split(/\\s+/).map(textOf).join(' ');
  if (e.hasAttribute('aria-label')) return e.getAttribute('aria-label');
  if (e.id) {
    const label = document.querySelector('label[for="' + CSS.escape(e.id) + '"]');
    if (label) return label.textContent;
  }
  const wrapping = e.closest('label');
  if (wrapping && e.matches('input,textarea,select')) return wrapping.textContent;
  if (e.matches('input,textarea')) return e.getAttribute('placeholder') ?? '';
  return e.textContent;
};
const norm = (s) => (s ?? '').replace(/\\s+/g, ' ').trim();
// a field is also found by its placeholder, as a researcher reads an unlabelled search box
const names = (e) => byText ? [norm(e.textContent)] : [norm(nameOf(e)), ...(e.matches('input,textarea') && e.placeholder ? [norm(e.placeholder)] : [])];
const root = within ?? document;
const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
return [...root.querySelectorAll(selectors[role] ?? '[role=' + role + ']')]
  .filter((e) => (!filter || e.matches(filter)) && visible(e) && names(e).some((n) => (partial ? n.includes(name) : n === name)));
`;

export class PageUi {
  constructor(driver) {
    this.driver = driver;
  }

  /** All visible elements of a role and name, now. */
  /** `filter`: a CSS selector the element must match too; `byText`: match its text, not its name. */
  async all(role, name, { partial = false, within = null, filter = null, byText = false } = {}) {
    return this.driver.exec(FIND, role, name, partial, within, filter, byText);
  }

  /** The first visible element of a role and name, waited for. */
  async get(role, name, { timeout = WAIT_DEFAULT_MS, ...options } = {}) {
    return waitFor(`the ${role} "${name}"`, async () => (await this.all(role, name, options))[0] ?? null, timeout);
  }

  async click(role, name, options) {
    const deadline = Date.now() + WAIT_DEFAULT_MS;
    for (;;) {
      const element = await this.get(role, name, options);
      // in the middle of its scrolling box, as a user scrolls to it: the chat button stays above
      // everything at the window's bottom right corner
      await this.driver.exec("arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' }); return null;", element);
      try {
        await this.driver.cmd('POST', `/element/${id(element)}/click`, {});
        return element;
      } catch (error) {
        // a control of a dialog still opening on a loaded machine, or one just drawn anew, takes
        // no click yet: it is found and clicked again, as a user clicks again
        if (Date.now() > deadline || !/element not interactable|stale element reference/.test(String(error?.message))) throw error;
        await sleep(100);
      }
    }
  }

  /** Replaces the text of a field and leaves the key focus in it. */
  async fill(role, name, text, options) {
    const element = await this.get(role, name, options);
    // select all and type over it, as a user does: a WebDriver clear bypasses the page's input
    // events, so the page would keep the old text
    await this.driver.cmd('POST', `/element/${id(element)}/value`, { text: `${CONTROL}a${CONTROL}${BACKSPACE}${text}` });
    return element;
  }

  /** Types keys into the focused element (WebDriver key codes such as "\uE007" for Enter). */
  async keys(text) {
    await this.driver.cmd('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [...text].flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]) }],
    });
    await this.driver.cmd('DELETE', '/actions').catch(() => {});
  }

  async text(element) {
    return this.driver.cmd('GET', `/element/${id(element)}/text`);
  }

  async value(element) {
    return this.driver.exec('return arguments[0].value;', element);
  }

  /** Waits until the page's visible text contains `text`. */
  async seeText(text, timeout = WAIT_DEFAULT_MS) {
    return waitFor(`the text "${text}"`, () => this.driver.exec('return document.body.innerText.includes(arguments[0]);', text), timeout);
  }

  /**
   * Waits until two frames have been drawn and the layout has settled. A page busy for longer
   * than the driver's script limit (a first synchronisation on two loaded cores) is asked again.
   */
  async painted(ms = 400) {
    await waitFor('two frames drawn', async () => {
      await this.driver.execAsync(
        `const done = arguments[arguments.length - 1];
         requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, arguments[0])));`,
        ms,
      );
      return true;
    });
  }

  /** The globe's state: whether it has drawn its texture, and how many points it shows. */
  globe() {
    return this.driver.exec(`const s = document.querySelector('section[data-slot="globe"]');
      return s ? { ready: s.dataset.ready === 'true', points: Number(s.dataset.points) } : null;`);
  }

  /** Turns the globe to a location, as a drag would, and clicks its point where it is drawn. */
  async clickGlobePoint({ lat, long }) {
    const host = `[...document.querySelectorAll('section[data-slot="globe"] div')].find((d) => 'globe' in d).globe`;
    const pointer = (actions) => this.driver.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    const move = (x, y) => ({ type: 'pointerMove', duration: 0, x: Math.round(x), y: Math.round(y), origin: 'viewport' });
    await pointer([move(700, 300)]); // the globe draws only while something moves it
    await this.driver.exec(`${host}.pointOfView({ lat: arguments[0], lng: arguments[1], altitude: 0.8 }, 0); return null;`, lat, long);
    await sleep(800);
    const { x, y } = await this.driver.exec(`const g = ${host}; const c = g.renderer().domElement.getBoundingClientRect();
      const p = g.getScreenCoords(arguments[0], arguments[1], 0.001); return { x: c.left + p.x, y: c.top + p.y };`, lat, long);
    // the globe picks the object under the pointer as it draws, so the pointer rests first
    await pointer([move(x, y), { type: 'pause', duration: 1000 }, { type: 'pointerDown', button: 0 }, { type: 'pause', duration: 60 }, { type: 'pointerUp', button: 0 }]);
    await this.driver.cmd('DELETE', '/actions').catch(() => {});
  }

  async theme(choice) {
    await this.click('button', 'Toggle theme');
    await this.click('menuitem', choice);
    await waitFor(`the ${choice} theme`, () => this.driver.exec(THEME_SET, choice));
  }
}

// Runs in the page: whether the theme chosen in the menu is in place and the menu has closed.
export const THEME_SET = `const c = arguments[0].toLowerCase();
  return (c === 'system' || document.documentElement.classList.contains(c)) && !document.querySelector('[role=menu]');`;

const id = (element) => Object.values(element)[0];
export const ENTER = '\uE007';
const CONTROL = '\uE009';
const BACKSPACE = '\uE003';
export const TAB = '\uE004';
export const ESCAPE = '\uE00C';
