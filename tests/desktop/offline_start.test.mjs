// A start without a network route, as at a field station or on a ship: the program runs in a
// network namespace of its own with no route at all, so the browser view reports being offline.
// With every reference file in place the splash hands over to the main window; with one missing
// the splash stays, says which, and the main window stays hidden. The windows are read from the
// X server (the WebDriver could not reach the program inside its namespace).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appFolders, appWindows, assert, assertEq, buildDir, check, runTest, screenshot, skipTest, sleep, start, tempDir, waitFor } from './lib.mjs';

const NAMES = ['database.kdb', 'database.kdb.counts', 'database.idx', 'taxDB'];

// A resource folder whose list names the four files at an address that is never asked for, with
// the unpacked files under their own names (trusted as verified) except those in `missing`.
function provisionedHome(prefix, missing = []) {
  const home = tempDir(prefix);
  const resources = path.join(home, 'resource-dir', 'resources');
  mkdirSync(resources, { recursive: true });
  writeFileSync(path.join(resources, 'taxdb_config.toml'), NAMES.map((name) => `[[resource]]
file_name = "${name}.gz"
file_url = "https://reference.invalid/${name}.gz"
checksum_compressed = ""
checksum_decompressed = ""
compressed = true
`).join('\n'));
  for (const name of NAMES) if (!missing.includes(name)) writeFileSync(path.join(resources, name), `the ${name} file`);
  return home;
}

// No network but loopback (down): GLib's network monitor then finds no route, and the view is offline.
// Inside the namespace only the display's socket file is reachable (not its abstract socket). A
// start that ends at once for want of a display is the harness's, not the program's: it is made
// again, a few times within a bounded wait.
async function startOffline(home) {
  const started = () => start([], { env: appFolders(home), prefix: ['unshare', '--user', '--map-root-user', '--net'] });
  let app = started();
  for (let attempt = 1; attempt < 5; attempt++) {
    const end = Date.now() + 5000;
    while (Date.now() < end && !app.exited) await sleep(100);
    if (!app.exited || !app.out.includes('cannot open a display')) return app;
    console.log(`the display was not reachable from the namespace (attempt ${attempt}); starting again`);
    await sleep(1000 * attempt);
    app = started();
  }
  return app;
}

const shown = () => appWindows().filter((w) => w.mapped).map((w) => w.title);

await runTest(async () => {
  try {
    execFileSync('unshare', ['--user', '--map-root-user', '--net', 'true'], { stdio: 'ignore' });
  } catch {
    return skipTest('the offline start', 'this machine gives no network namespace');
  }

  await check('offline with every reference file in place: the splash hands over to the main window', async () => {
    const app = await startOffline(provisionedHome('brinewell-offline-ready-'));
    try {
      await waitFor('the main window alone, shown', () => {
        const now = shown();
        return now.length === 1 && now[0] === 'brinewell';
      }, 60000);
      // Online the page would have asked download_resources, which fetches the missing ".gz"
      // files and, with no route, fails and keeps the splash: the hand-over itself shows the
      // offline path. (The splash page's console lines may be lost with its closed view.)
      assert(!app.out.includes('Downloading new compressed'), `something was fetched:\n${app.out}`);
      await sleep(5000); // the main page paints its login screen
      screenshot(path.join(buildDir, 'desktop-offline-start.png'));
    } finally {
      app.kill('SIGKILL');
      await app.wait();
    }
  });

  await check('offline with a reference file missing: the splash stays and names it, the main window stays hidden', async () => {
    const app = await startOffline(provisionedHome('brinewell-offline-missing-', ['taxDB']));
    try {
      await waitFor('the splash window shown', () => shown().includes('Initializing brinewell'), 60000);
      await waitFor("the page's offline check", () => app.out.includes('No internet connection detected. Skipping download.'), 30000);
      await sleep(5000); // time for the page to paint its notice, and for a wrong hand-over to show
      assertEq(shown(), ['Initializing brinewell'], 'the windows shown');
      screenshot(path.join(buildDir, 'desktop-offline-missing.png'));
    } finally {
      app.kill('SIGKILL');
      await app.wait();
    }
  });
});
