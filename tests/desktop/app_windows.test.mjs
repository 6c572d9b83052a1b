// The real application under a virtual display, driven through WebKitWebDriver: its two windows,
// assets served to a page, native calls, events to every page, navigation, and the exit when the
// last window closes.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { attachToMainPage, showPage, invoker, appWindows, assert, assertEq, buildDir, check, freePort, screenshot, tempDir, runTest, waitFor, startAutomated } from './lib.mjs';

const home = tempDir('brinewell-desktop-');
const { app, inspector } = await startAutomated(home);
let driver;
let mainHandle, splashHandle;

await runTest(async () => {
  await check('both windows open with their titles, sizes, decorations and visibility', async () => {
    // The splash window is shown once its page has loaded.
    const windows = await waitFor('two application windows, the splash one shown', () => {
      const w = appWindows();
      return w.length === 2 && w.some((x) => x.mapped) ? w : null;
    });
    const main = windows.find((w) => w.title === 'brinewell');
    const splash = windows.find((w) => w.title === 'Initializing brinewell');
    assert(main && splash, 'windows: ' + JSON.stringify(windows));
    assertEq([main.width, main.height, main.decorated, main.mapped], [1920, 1080, true, false], 'main window');
    assertEq([splash.width, splash.height, splash.decorated, splash.mapped], [600, 800, false, true], 'splash window');
  });

  ({ driver, main: mainHandle } = await attachToMainPage(app, inspector));
  splashHandle = await showPage(driver, 'splashscreen.html');
  screenshot(path.join(buildDir, 'desktop-start.png'));

  await check('the bridge is installed in both pages with their window labels', async () => {
    for (const [h, label] of [[mainHandle, 'main'], [splashHandle, 'splashscreen']]) {
      await driver.switchTo(h);
      const got = await driver.exec(
        'const b = window.__BRINEWELL__; return [typeof b.invoke, typeof b.event.listen, typeof b.event.unlisten, b.windowLabel];',
      );
      assertEq(got, ['function', 'function', 'function', label], 'bridge in ' + label);
    }
  });

  await check('a page script fetches assets with their types', async () => {
    await driver.switchTo(mainHandle);
    const got = await driver.execAsync(`
      const done = arguments[arguments.length - 1];
      const script = document.querySelector('script[type=module]');
      Promise.all(['/index.html', script ? new URL(script.src).pathname : '/index.html', '/no/such/thing.js']
        .map((p) => fetch(p).then(async (r) => [p, r.status, r.headers.get('content-type'), (await r.text()).length > 0])))
        .then(done, (e) => done(String(e)));`);
    assert(Array.isArray(got), 'fetch failed: ' + got);
    assertEq(got[0].slice(1), [200, 'text/html', true], '/index.html');
    assertEq(got[1].slice(1), [200, got[1][0].endsWith('.js') ? 'text/javascript' : 'text/html', true], got[1][0]);
    assertEq(got[2].slice(1), [200, 'text/html', true], 'an unknown script path gives the main page');
  });

  const invoke = invoker(driver);

  await check('unknown commands are not found and plug-in commands are not allowed', async () => {
    await driver.switchTo(mainHandle);
    assertEq(await invoke('handle_CTD_data', {}), { err: 'Command handle_CTD_data not found' }, 'case differs');
    assertEq(await invoke('plugin:window|show', {}), { err: 'Command plugin:window|show not allowed by ACL' }, 'plug-in');
  });

  await check('events reach every page in order, and one sent before a listener is kept for it', async () => {
    for (const h of [mainHandle, splashHandle]) {
      await driver.switchTo(h);
      await driver.exec(`window.__got = [];
        window.__BRINEWELL__.event.listen('progress', (e) => window.__got.push(e.payload));`);
    }
    await driver.switchTo(mainHandle);
    for (const p of [10, 20, 30, 40, 50]) {
      const payload = { processing_state: 'processing', progress_percentage: p, status_message: `step ${p}` };
      assertEq(await invoke('automation:emit', { event: 'progress', payload }), { ok: null }, 'emit');
    }
    await invoke('automation:emit', { event: 'early', payload: 'before any listener' });
    for (const h of [mainHandle, splashHandle]) {
      await driver.switchTo(h);
      const got = await waitFor('five progress events', async () => {
        const g = await driver.exec('return window.__got');
        return g.length >= 5 ? g : null;
      });
      assertEq(got.map((p) => p.progress_percentage), [10, 20, 30, 40, 50], 'order');
      assertEq(Object.keys(got[0]), ['processing_state', 'progress_percentage', 'status_message'], 'key order');
    }
    await driver.switchTo(mainHandle);
    const early = await driver.execAsync(`const done = arguments[arguments.length - 1];
      window.__BRINEWELL__.event.listen('early', (e) => done(e.payload));`);
    assertEq(early, 'before any listener', 'queued event');
  });

  const rsk = process.env.BRINEWELL_REALDATA && path.join(process.env.BRINEWELL_REALDATA, 'rsk', '208039_20211215_1003.rsk');
  await check('a native command\'s progress events reach both pages, and its reply the caller', async () => {
    if (!rsk || !existsSync(rsk)) return console.log('     (skipped: no cast file in the shared real data)');
    for (const h of [mainHandle, splashHandle]) {
      await driver.switchTo(h);
      await driver.exec('window.__got.length = 0; return null;');
    }
    await driver.switchTo(mainHandle);
    const id = '00000000-0000-4000-8000-000000000001';
    const reply = await driver.execAsync(`const done = arguments[arguments.length - 1];
      window.__BRINEWELL__.invoke('handle_ctd_data', arguments[0])
        .then((v) => done({ status: v.status, rows: v.report.raw_data.length }), (e) => done({ err: e }));`,
      { sample_id: id, org_id: id, user_id: id, raw_data_id: id, processed_data_id: id, file_paths: [rsk] });
    assertEq(reply.status, 'Success', 'reply ' + JSON.stringify(reply));
    assert(reply.rows > 0, 'raw rows');
    for (const h of [mainHandle, splashHandle]) {
      await driver.switchTo(h);
      const got = await waitFor('five progress events', async () => {
        const g = await driver.exec('return window.__got');
        return g.length >= 5 ? g : null;
      });
      assertEq(got.map((p) => p.progress_percentage), [10, 20, 30, 40, 50], 'progress');
    }
  });

  await check('navigation away from the application is refused', async () => {
    await driver.switchTo(mainHandle);
    const port = await freePort();
    await driver.exec(`location.href = 'http://127.0.0.1:${port}/elsewhere'; return null;`);
    await new Promise((r) => setTimeout(r, 500));
    assertEq(await driver.url(), 'app://localhost/index.html', 'still on the main page');
  });

  await check('close_splashscreen closes the splash window and shows the main window', async () => {
    // The splash page's own call never settles: its window is gone before the reply.
    await driver.switchTo(splashHandle);
    await driver.exec("setTimeout(() => window.__BRINEWELL__.invoke('close_splashscreen'), 50); return null;");
    // What was last seen goes into the failure, so that a window left behind is named.
    let seen = [];
    let windows = await waitFor('the splash window to close and the main one to show', () => {
      seen = appWindows();
      return seen.length === 1 && seen[0].mapped ? seen : null;
    }).catch((e) => {
      throw new Error(`${e.message}; windows: ${JSON.stringify(seen)}`);
    });
    assert(Array.isArray(windows), 'windows: ' + JSON.stringify(windows));
    assertEq(windows[0].title, 'brinewell', 'the remaining window');
    // Let the newly shown page paint before the picture is taken.
    await driver.switchTo(mainHandle);
    await driver.execAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));`);
    screenshot(path.join(buildDir, 'desktop-main.png'));
    assert(!app.exited, 'the application keeps running with its main window');
  });

  await check('closing the last window ends the process with exit code 0', async () => {
    await driver.switchTo(mainHandle);
    await driver.cmd('DELETE', '/window').catch(() => {});
    const end = await app.wait(15000);
    assertEq(end, { code: 0, signal: null }, 'exit');
  });
});
