// The page's storage in the real application: a page of the application may store more than the
// gigabyte that WebKit allows an origin unless told otherwise (the page's database keeps every
// imported read, and one run of long reads is more than that).
import { attachToMainPage, assertEq, check, runTest, startAutomated, tempDir, waitFor } from './lib.mjs';

const home = tempDir('brinewell-storage-');
const { app, inspector } = await startAutomated(home);

await runTest(async () => {
  const { driver } = await attachToMainPage(app, inspector, { loaded: false });
  await check('a page stores 1.1 GB in IndexedDB', async () => {
    // 34 records of 32 MiB in a database of its own, one transaction each
    await driver.exec(`const done = (outcome) => (window.__stored = outcome);
      const open = indexedDB.open('storage-check', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('parts');
      open.onerror = () => done('open: ' + open.error);
      open.onsuccess = async () => {
        const db = open.result;
        const part = new Uint8Array(32 << 20).fill(7);
        try {
          for (let i = 0; i < 34; i++) {
            await new Promise((resolve, reject) => {
              const tx = db.transaction('parts', 'readwrite');
              tx.objectStore('parts').put(part, i);
              tx.oncomplete = resolve;
              tx.onabort = () => reject(tx.error);
            });
          }
          done('stored');
        } catch (e) {
          done(String(e));
        }
      };
      return null;`);
    const got = await waitFor('the records stored, or the failure', () => driver.exec('return window.__stored ?? null'), 540000, 500);
    assertEq(got, 'stored', 'storing 1.1 GB');
  });
});
