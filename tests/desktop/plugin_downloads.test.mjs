// The page's download plug-in in the real application, driven through WebKitWebDriver: sixteen
// downloads from a server that sends a few bytes and then nothing hold none of the command
// pool's workers, so file-system calls and native commands still answer at once; when the server
// goes, every download ends with its own error and leaves no file.
import { mkdirSync, readdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { attachToMainPage, invoker, assert, assertEq, check, tempDir, waitFor, startAutomated, runTest } from './lib.mjs';

const DOWNLOADS = 16;
const sockets = new Set();
let asked = 0;
const server = http.createServer((req, res) => {
  asked += 1;
  res.writeHead(200, { 'Content-Length': '1000000' });
  res.write('abc');  // and nothing more
});
server.on('connection', (s) => sockets.add(s));
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/slow.bin`;

const home = tempDir('brinewell-downloads-');
const resourceDir = path.join(home, 'res');
const target = path.join(resourceDir, 'resources');
mkdirSync(target, { recursive: true });
const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: resourceDir });
let driver;

await runTest(async () => {
  ({ driver } = await attachToMainPage(app, inspector));
  const invoke = invoker(driver);

  await check('slow downloads leave file-system calls and native commands answering', async () => {
    await driver.exec(`window.__downloads = [];
      for (let i = 0; i < ${DOWNLOADS}; i++)
        window.__downloads.push(window.__BRINEWELL__.invoke('plugin:upload|download',
          { url: ${JSON.stringify(url)}, filePath: ${JSON.stringify(target)} + '/slow' + i + '.bin' })
          .then((v) => ({ ok: v }), (e) => ({ err: e })));`);
    await waitFor(`all ${DOWNLOADS} downloads to be in flight`, () => asked >= DOWNLOADS, 20000);
    for (let i = 0; i < 3; i++) {
      const started = Date.now();
      assertEq(await invoke('plugin:fs|exists', { path: path.join(target, 'none') }), { ok: false }, 'fs exists');
      assertEq(await invoke('handle_ctd_data', { sample_id: 's', org_id: 'o', user_id: 'u', raw_data_id: 'r',
        processed_data_id: 'p', file_paths: [] }), { err: 'NoFiles' }, 'native command');
      const took = Date.now() - started;
      assert(took < 3000, `the two calls took ${took} ms beside the downloads`);
    }
  });

  await check('when the server goes, every download ends with its error and leaves no file', async () => {
    for (const s of sockets) s.destroy();
    const results = await driver.execAsync(`const done = arguments[arguments.length - 1];
      Promise.all(window.__downloads).then(done);`);
    assertEq(results.length, DOWNLOADS, 'settled');
    for (const r of results) assert(typeof r.err === 'string' && r.err.startsWith(`failed to download ${url}: `), JSON.stringify(r));
    assertEq(readdirSync(target), [], 'files left');
  });
}, async () => server.close());
