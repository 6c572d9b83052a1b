// The real application probed from its own pages as an attacker's page would: it cannot reach the
// program through its file-system scope (nor escape the scope while a folder turns into a link),
// gets no stale events, is not held up behind slow transfers, and loads at any nested path.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { attachToMainPage, assert, assertEq, binary, check, invoker, tempDir, teardown, waitFor, startAutomated } from './lib.mjs';

const exeDir = path.dirname(binary);
const forbidden = (reply) => typeof reply.err === 'string' && reply.err.startsWith('forbidden path: ');

async function attach(app, inspector) {
  const { driver, main } = await attachToMainPage(app, inspector);
  return { driver, main, invoke: invoker(driver) };
}

// A server whose answers trickle until released: each transfer holds a command worker meanwhile.
function slowServer() {
  const waiting = [];
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.write('x');
    waiting.push(res);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        held: () => waiting.length,
        release: () => {
          for (const res of waiting.splice(0)) res.end('y');
        },
        close: () => server.close(),
      }),
    ),
  );
}

const home = tempDir('brinewell-hardening-');
// On the default resource folder, which lies in this test's own data folder.
const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: null });
let driver;
const slow = await slowServer();

try {
  const opened = await attach(app, inspector);
  driver = opened.driver;
  const { invoke } = opened;
  const appData = path.join(home, 'data', 'io.mervox.brinewell');

  await check('the resource folder is the application\'s own, and the program is out of the page\'s reach', async () => {
    const resource = await invoke('plugin:path|resolve_directory', { directory: 'Resource' });
    assertEq(resource, { ok: path.join(appData, 'resource') }, 'resource folder');
    assert(!resource.ok.startsWith(exeDir + path.sep) && resource.ok !== exeDir, 'the resource folder holds the program');
    const name = path.basename(binary);
    for (const [cmd, args] of [
      ['plugin:fs|write_text_file', { path: path.join(exeDir, name + '.new'), data: '#!/bin/sh\n' }],
      ['plugin:fs|rename', { oldPath: path.join(exeDir, name + '.new'), newPath: binary }],
      ['plugin:fs|write_file', { path: binary, data: [35, 33] }],
    ])
      assert(forbidden(await invoke(cmd, args)), `${cmd} ${JSON.stringify(args)} was not refused`);
    assert(!existsSync(path.join(exeDir, name + '.new')), 'a file was written beside the program');
  });

  await check('a folder swapped for a link while the page reads and writes never leads outside', async () => {
    const resource = path.join(appData, 'resource');
    const inside = path.join(resource, 'swap');
    const outside = path.join(home, 'outside');
    mkdirSync(inside, { recursive: true });
    mkdirSync(outside, { recursive: true });
    writeFileSync(path.join(inside, 'data.txt'), 'inside');
    writeFileSync(path.join(outside, 'data.txt'), 'secret');
    const swapper = spawn('bash', ['-c', `cd "${resource}" && while :; do mv swap aside; ln -s "${outside}" swap; rm swap; mv aside swap; done`], {
      stdio: 'ignore',
    });
    try {
      const seen = await driver.execAsync(
        `const done = arguments[arguments.length - 1];
         const [file, planted] = [arguments[0], arguments[1]];
         (async () => {
           const got = { inside: 0, outside: 0, refused: 0 };
           for (let i = 0; i < 300; i++) {
             const r = await window.__BRINEWELL__.invoke('plugin:fs|read_text_file', { path: file }).then((v) => ({ v }), (e) => ({ e }));
             if (r.v === 'inside') got.inside++; else if (r.v !== undefined) got.outside++; else got.refused++;
             await window.__BRINEWELL__.invoke('plugin:fs|write_text_file', { path: planted, data: 'planted' }).catch(() => {});
           }
           return got;
         })().then(done, (e) => done(String(e)));`,
        path.join(inside, 'data.txt'),
        path.join(inside, 'planted.txt'),
      );
      assertEq(seen.outside, 0, 'reads that returned the outside file: ' + JSON.stringify(seen));
      assert(seen.inside > 0, 'no read succeeded: ' + JSON.stringify(seen));
      assert(!existsSync(path.join(outside, 'planted.txt')), 'a write went outside the scope');
    } finally {
      swapper.kill('SIGKILL');
    }
  });

  await check('file bytes travel as bytes: a typed array is written and a read gives one back', async () => {
    const file = path.join(appData, 'resource', 'export.bin');
    const got = await driver.execAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const bytes = new Uint8Array(4 << 20);
        for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) >> 3;
        const b = window.__BRINEWELL__;
        await b.invoke('plugin:fs|write_file', { path: arguments[0], data: bytes.subarray(1) });
        await b.invoke('plugin:fs|write_file', { path: arguments[0] + '.buf', data: bytes.buffer });
        const back = await b.invoke('plugin:fs|read_file', { path: arguments[0] });
        let same = back.length === bytes.length - 1;
        for (let i = 0; same && i < back.length; i++) same = back[i] === bytes[i + 1];
        return [back instanceof Uint8Array, same];
      })().then(done, (e) => done(String(e)));`, file);
    assertEq(got, [true, true], 'read back');
    const expected = Buffer.alloc(4 << 20);
    for (let i = 0; i < expected.length; i++) expected[i] = (i * 131) >> 3;
    assert(readFileSync(file).equals(expected.subarray(1)), 'the typed array on disk');
    assert(readFileSync(file + '.buf').equals(expected), 'the ArrayBuffer on disk');
  });

  await check('a file too large to hold is refused whole and copied in pieces, and the application lives on', async () => {
    const file = path.join(appData, 'resource', 'huge.bin');
    assertEq(await invoke('plugin:fs|write_text_file', { path: file, data: 'head' }), { ok: null }, 'write');
    assertEq(await invoke('plugin:fs|truncate', { path: file, len: 1e12 }), { ok: null }, 'truncate');
    const refused = `failed to read ${file}: it holds more than 1073741824 bytes, the most a whole-file read takes`;
    for (const cmd of ['plugin:fs|read_file', 'plugin:fs|read_text_file'])
      assertEq(await invoke(cmd, { path: file }), { err: refused }, cmd);
    assertEq(await invoke('plugin:fs|copy_file', { fromPath: file, toPath: file + '.copy' }), { ok: null }, 'copy');
    assertEq(statSync(file + '.copy').size, 1e12, 'the size of the copy');
    assertEq(await invoke('plugin:fs|read_text_file', { path: file + '.none' }).then((r) => 'err' in r), true, 'a call after them');
  });

  await check('an event sent while nobody listens is not handed to a later listener', async () => {
    const got = await driver.execAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const b = window.__BRINEWELL__;
        const first = [], later = [];
        const stop = await b.event.listen('hardening-progress', (e) => first.push(e.payload));
        await b.invoke('automation:emit', { event: 'hardening-progress', payload: 1 });
        await new Promise((r) => setTimeout(r, 200));
        await stop();
        await b.invoke('automation:emit', { event: 'hardening-progress', payload: 2 });
        await new Promise((r) => setTimeout(r, 200));
        await b.event.listen('hardening-progress', (e) => later.push(e.payload));
        await b.invoke('automation:emit', { event: 'hardening-progress', payload: 3 });
        await new Promise((r) => setTimeout(r, 200));
        return { first, later };
      })().then(done, (e) => done(String(e)));`);
    assertEq(got, { first: [1], later: [3] }, 'events');
  });

  await check('an asset is served while slow transfers hold every command worker', async () => {
    const transfers = os.availableParallelism() + 2;
    await driver.exec(
      `window.__transfers = [];
       for (let i = 0; i < arguments[1]; i++)
         window.__transfers.push(window.__BRINEWELL__.invoke('plugin:upload|download',
           { url: arguments[0] + i, filePath: arguments[2] + '/slow-' + i + '.bin' }).then(() => 'done', (e) => String(e)));
       return null;`,
      slow.url,
      transfers,
      path.join(appData, 'resource'),
    );
    await waitFor('the transfers to start', () => slow.held() >= Math.min(transfers, os.availableParallelism()));
    const fetched = await driver.execAsync(`const done = arguments[arguments.length - 1];
      fetch('/splash.css', { cache: 'no-store' }).then(async (r) => done([r.status, (await r.text()).length > 0]), (e) => done(String(e)));`);
    assertEq(fetched, [200, true], '/splash.css');
    assert(slow.held() > 0, 'the transfers ended before the asset was checked');
    slow.release();
  });

  await check('the main page loads its scripts at a nested path', async () => {
    await driver.exec(`location.href = 'app://localhost/a/b/c'; return null;`);
    await waitFor('the nested page to load', async () => (await driver.url()) === 'app://localhost/a/b/c' &&
      (await driver.exec('return document.readyState === "complete"')));
    const got = await driver.execAsync(`const done = arguments[arguments.length - 1];
      const script = document.querySelector('script[type=module]');
      fetch(script.src).then((r) => done([new URL(script.src).pathname.startsWith('/assets/'), r.headers.get('content-type')]),
                             (e) => done(String(e)));`);
    assertEq(got, [true, 'text/javascript'], 'the main bundle');
    await waitFor('the application to mount', () => driver.exec('return document.getElementById("root").children.length > 0'));
  });

  await check('monitor_from_point answers with the monitor that holds the point, or null', async () => {
    await waitFor('the bridge', () => driver.exec('return !!window.__BRINEWELL__'));
    const inside = await invoke('plugin:window|monitor_from_point', { x: 10, y: 10 });
    assertEq([inside.ok?.size?.width, inside.ok?.size?.height], [1280, 800], 'monitor at (10, 10): ' + JSON.stringify(inside));
    assertEq(await invoke('plugin:window|monitor_from_point', { x: -5000, y: -5000 }), { ok: null }, 'off screen');
  });
} catch (e) {
  console.log(`FAIL ${e.stack ?? e}`);
  process.exitCode = 1;
} finally {
  slow.release();
  slow.close();
  if (driver) await driver.quit();
  app.kill('SIGKILL');
}

// The resource folder named as the program's own folder (as an installation beside it would be):
// the scope still refuses the program and everything beside it.
{
  const home2 = tempDir('brinewell-hardening-exe-');
  const { app: app2, inspector: inspector2 } = await startAutomated(home2, { BRINEWELL_RESOURCE_DIR: exeDir });
  let driver2;
  try {
    const opened = await attach(app2, inspector2);
    driver2 = opened.driver;
    await check('with the resource folder at the program\'s folder, the program stays out of reach', async () => {
      const name = path.basename(binary);
      assert(forbidden(await opened.invoke('plugin:fs|write_text_file', { path: path.join(exeDir, name + '.new'), data: 'x' })),
             'write beside the program');
      assert(forbidden(await opened.invoke('plugin:fs|read_file', { path: binary })), 'read of the program');
      assert(forbidden(await opened.invoke('plugin:fs|read_dir', { path: exeDir })), 'listing of its folder');
      assert(!existsSync(path.join(exeDir, name + '.new')), 'a file was written beside the program');
    });
  } catch (e) {
    console.log(`FAIL ${e.stack ?? e}`);
    process.exitCode = 1;
  } finally {
    if (driver2) await driver2.quit();
    app2.kill('SIGKILL');
  }
}

await teardown();
