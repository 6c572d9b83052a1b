// The application's windows without a driver: a page that asks to close its own window is
// refused, and a window is first seen in its page's colour rather than the toolkit's grey.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { appFolders, appWindows, assert, assertEq, check, sleep, start, tempDir, teardown, waitFor } from './lib.mjs';

function startPlain(home, env = {}) {
  return start([], { env: { ...appFolders(home), ...env } });
}

// The splash window appears in its page's colour, never in the toolkit's grey before the page paints.
{
  const home4 = tempDir('brinewell-hardening-paint-');
  const app4 = startPlain(home4);
  try {
    await check('the splash window is first seen in the splash page\'s own colour', async () => {
      const splash = await waitFor('the splash window to be shown',
        () => appWindows().find((w) => w.title === 'Initializing brinewell' && w.mapped), 20000, 10);
      // A corner of the window, at once: the page's dark background (#2a2a2a), not a light grey.
      const pixel = execFileSync('import', ['-window', splash.id, '-crop', '1x1+4+4', '-depth', '8', 'txt:-'], { encoding: 'utf8' });
      const m = pixel.match(/#([0-9A-F]{6})/i);
      assert(m, 'no pixel: ' + pixel);
      const [r, g, b] = [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16));
      assert(Math.max(r, g, b) < 0x40, `the splash window showed #${m[1]} before its page`);
    });
  } finally {
    app4.kill('SIGKILL');
  }
}

// Without a driver: the pages ask to close their own windows, and both windows stay.
{
  const home3 = tempDir('brinewell-hardening-close-');
  const script = path.join(home3, 'page.js');
  writeFileSync(script, `window.addEventListener('load', () => setTimeout(() => {
    console.log('close asked by ' + location.pathname); window.close(); }, 300));`);
  const app3 = startPlain(home3, { BRINEWELL_TEST_PAGE_SCRIPT: script });
  try {
    await check('a page cannot close its own window, splash or main', async () => {
      await waitFor('both pages to ask', () => app3.out.includes('close asked by /splashscreen.html') &&
        app3.out.includes('close asked by /index.html'), 60000);
      await sleep(1000);
      assert(!app3.exited, 'the program ended: ' + JSON.stringify(app3.exited));
      const windows = appWindows();
      assertEq(windows.map((w) => [w.title, w.mapped]).sort(), [['Initializing brinewell', true], ['brinewell', false]], 'windows');
    });
  } finally {
    app3.kill('SIGKILL');
  }
}

// The main page learns from its own visibility when its window is shown: it is hidden while the
// splash window provisions, and becomes visible with the hand-over (the update prompt waits for it).
{
  const home5 = tempDir('brinewell-hardening-visibility-');
  const script = path.join(home5, 'page.js');
  writeFileSync(script, `if (location.pathname === '/index.html') {
    console.log('main page is ' + document.visibilityState);
    document.addEventListener('visibilitychange', () => console.log('main page became ' + document.visibilityState));
  } else {
    window.addEventListener('load', () => setTimeout(() => window.__BRINEWELL__.invoke('close_splashscreen'), 1500));
  }`);
  const app5 = startPlain(home5, { BRINEWELL_TEST_PAGE_SCRIPT: script });
  try {
    await check('the hidden main page is hidden until the hand-over shows its window', async () => {
      await waitFor('the main page to load', () => app5.out.includes('main page is '), 60000);
      assert(app5.out.includes('main page is hidden'), app5.out);
      await waitFor('the main page to become visible', () => app5.out.includes('main page became visible'), 30000);
    });
  } finally {
    app5.kill('SIGKILL');
  }
}

await teardown();
