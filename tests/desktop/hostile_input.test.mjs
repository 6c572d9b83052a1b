// The real application against a hostile page and a damaged reference database: a call nested
// far too deep is refused on each of the bridge's paths, files a page leaves open close when it
// loads again, and a database.kdb cut short before or while runs classify fails those runs with
// an error, never a signal; the application answers afterwards.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, truncateSync } from 'node:fs';
import path from 'node:path';
import { attachToMainPage, assert, assertEq, buildDir, check, invoker, runTest, startAutomated, tempDir } from './lib.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
const genomes = path.resolve(repo, '..', 'shared/realdata/genomes');
const READS = path.resolve(repo, '..', 'shared/realdata/fastq/SRR059298_first5000.fastq.gz');
const DEEP = 200000;
const REFUSED = 'a call must not nest more than 512 levels deep';

const home = tempDir('brinewell-hostile-');
const resources = path.join(home, 'resource-dir', 'resources');
mkdirSync(resources, { recursive: true });
execFileSync(path.join(buildDir, 'tools/builddb/builddb'), [
  '--taxonomy', path.join(genomes, 'taxDB'), '--seqid2taxid', path.join(genomes, 'seqid2taxid.tsv'), '--output', resources,
  '--k', '31', '--nt', '10', path.join(genomes, 'phiX174_NC_001422.fa'), path.join(genomes, 'dwv.fasta.gz'),
], { stdio: ['ignore', 'ignore', 'inherit'] });
const kdb = path.join(resources, 'database.kdb');
const good = path.join(home, 'database.kdb.good');
copyFileSync(kdb, good);

const id = (n) => `00000000-0000-4000-8000-00000000000${n}`;
const args = { sample_id: id(1), org_id: id(2), user_id: id(3), raw_data_id: id(4), processed_data_id: id(5), file_paths: [READS] };

const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: path.join(home, 'resource-dir') });
let driver;

await runTest(async () => {
  ({ driver } = await attachToMainPage(app, inspector));
  const invoke = invoker(driver);
  const alive = async (what) => assertEq(await invoke('plugin:path|resolve_directory', { directory: 'Resource' }),
    { ok: path.join(home, 'resource-dir') }, `a call after ${what}`);

  await check('a call nested 200,000 levels deep is refused on every path of the bridge, and the application lives', async () => {
    const got = await driver.execAsync(
      `const done = arguments[arguments.length - 1];
       const deep = '['.repeat(arguments[0]) + ']'.repeat(arguments[0]);
       const out = {};
       (async () => {
         const text = (cmd, inner) => '{"cmd":"' + cmd + '","args":' + inner + '}';
         out.message = await window.webkit.messageHandlers.brinewell.postMessage(text('plugin:path|resolve_directory', '{"directory":' + deep + '}'));
         out.event = await window.webkit.messageHandlers.brinewell.postMessage(text('plugin:event|emit', '{"event":"x","payload":' + deep + '}'));
         const r = await fetch('/__brinewell/call', { method: 'POST', body: text('plugin:path|resolve_directory', deep) + '\\n' });
         out.binary = await r.text();
         done(out);
       })().catch((e) => done({ thrown: String(e) }));`,
      DEEP,
    );
    const refused = JSON.stringify({ err: REFUSED });
    for (const path of ['message', 'event', 'binary']) assertEq(got[path], refused, `the reply on the ${path} path`);
    await alive('the deep calls');
  });

  await check('files a page opened and left open are closed when it loads again', async () => {
    const file = path.join(resources, 'open.txt');
    assertEq(await invoke('plugin:fs|write_text_file', { path: file, data: 'x' }), { ok: null }, 'write');
    const openMany = (n) => driver.execAsync(
      `const done = arguments[arguments.length - 1];
       (async () => {
         const out = [];
         for (let i = 0; i < arguments[1]; i++)
           out.push(await window.__BRINEWELL__.invoke('plugin:fs|open', { path: arguments[0] }).then(() => 'ok', (e) => String(e)));
         done(out);
       })();`, file, n);
    const first = await openMany(129);
    assertEq(first.slice(0, 128).every((r) => r === 'ok'), true, 'the first 128 opens');
    assertEq(first[128], 'too many open files: a window holds at most 128 at a time; close one first', 'the 129th');
    await driver.cmd('POST', '/refresh', {});
    const again = await openMany(128);
    assertEq(again.every((r) => r === 'ok'), true, `the opens after a reload: ${again.find((r) => r !== 'ok')}`);
    await driver.cmd('POST', '/refresh', {});
  });

  await check('a database.kdb cut short before a run fails it with a text naming the file', async () => {
    truncateSync(kdb, 100);
    const r = await invoke('handle_sequence_data', args);
    assert('err' in r && JSON.stringify(r.err).includes('database.kdb'), `the reply ${JSON.stringify(r).slice(0, 300)}`);
    copyFileSync(good, kdb);
    const ok = await invoke('handle_sequence_data', args);
    assert('ok' in ok, `a run on the restored file: ${JSON.stringify(ok).slice(0, 300)}`);
  });

  await check('runs while database.kdb is cut and written again end with a reply, never a signal', async () => {
    const cutter = spawn('bash', ['-c', `while :; do truncate -s 4096 "${kdb}"; cp "${good}" "${kdb}"; done`], { stdio: 'ignore' });
    try {
      for (let i = 0; i < 6; i++) {
        const r = await invoke('handle_sequence_data', args);
        // The file read at an unlucky moment fails the run with the load's own text (a file of
        // a few bytes has no name in it); any reply will do, as long as one comes.
        assert('ok' in r || 'err' in r, `run ${i}: ${JSON.stringify(r).slice(0, 300)}`);
      }
    } finally {
      cutter.kill('SIGKILL');
    }
    assert(!app.exited, `the application ended: ${JSON.stringify(app.exited)}`);
    await alive('the runs');
  });
}, async () => {
  if (driver) await driver.quit();
  app.kill('SIGKILL');
});
