// A researcher's day in the real application: the first start provisions the demo reference
// database, then the seeded researcher signs in and works through the main page as a new user
// would. After each step the test checks what reached PostgreSQL and saves a screenshot named for
// the step (build/default/desktop-journey-*.png).
// The built page talks to the stand-in at its default address, so the test runs only while that
// port is free (a running `scripts/run` holds it) and says so otherwise.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startBackend } from './backend.mjs';
import { Driver, appWindows, assert, assertEq, buildDir, check, screenshot, startAutomated, teardown, tempDir, waitFor } from './lib.mjs';
import { ENTER, ESCAPE, PageUi } from './page.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const RESEARCHER = 'researcher@demo.brinewell.test';
const VIEWER = 'viewer@demo.brinewell.test';
const realdata = process.env.BRINEWELL_REALDATA ?? path.join(repo, '../shared/realdata');

const backend = await startBackend('journey', 'backend-journey');
if (!backend) process.exit(0);

const home = tempDir('brinewell-journey-');
const resourceDir = path.join(home, 'resource-dir');
// The host's dialogs, answered in the order the day asks for them.
const CAST = path.join(realdata, 'rsk/230975_20231206_1027.rsk');
const READS = path.join(realdata, 'fastq/SRR059298_first5000.fastq.gz');
const exported = (name) => path.join(home, 'exports', name);
mkdirSync(path.join(home, 'exports'));
const dialogFile = path.join(home, 'dialogs.json');
writeFileSync(dialogFile, JSON.stringify([CAST, [READS], exported('analysis.json'), exported('reads.fastq')]));

const signIn = async (ui, email) => {
  await ui.fill('textbox', 'email', email);
  await ui.fill('textbox', 'password', backend.seedPassword);
  await ui.click('button', 'Login');
  await ui.get('complementary', 'Sample organisation', { timeout: 30000 });
};
const signOut = async (ui) => {
  await ui.click('button', 'Account');
  await ui.click('button', 'Logout');
  await ui.get('heading', 'Login', { timeout: 30000 });
};

let step = 0;
const shot = async (ui, name) => {
  await ui.painted();
  screenshot(path.join(buildDir, `desktop-journey-${String(++step).padStart(2, '0')}-${name}.png`));
};

const today = new Date();
const month = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}`;
const sampleId = `${month}-05-CRO-00-DEMO`;

let driver;
// A failed step leaves a screenshot of how the window looked.
const step_ = async (name, fn) => {
  const failedBefore = process.exitCode;
  await check(name, fn);
  if (process.exitCode && !failedBefore) screenshot(path.join(buildDir, 'desktop-journey-failed.png'));
};
try {
  // The demo reference database, served on loopback and listed in the new resource folder.
  execFileSync(path.join(repo, 'scripts/demo-reference'), ['--owner-pid', String(process.pid)], {
    env: { ...process.env, BRINEWELL_RESOURCE_DIR: resourceDir, BRINEWELL_BUILD_DIR: buildDir },
    stdio: ['ignore', 'ignore', 'inherit'],
    timeout: 300000,
  });
  const t0 = Date.now();
  const { app, inspector } = await startAutomated(home, { BRINEWELL_RESOURCE_DIR: resourceDir, BRINEWELL_TEST_DIALOGS: dialogFile });
  driver = await Driver.attach(app, inspector);
  const ui = new PageUi(driver);

  await step_('the first start provisions the reference database and hands over to the main window', async () => {
    const main = await waitFor('the main page', () => driver.handleOf('index.html'), 60000);
    await waitFor('the main window alone, shown', () => {
      const w = appWindows();
      return w.length === 1 && w[0].mapped && w[0].title === 'brinewell';
    }, 120000);
    for (const f of ['database.kdb', 'database.kdb.counts', 'database.idx', 'taxDB'])
      assert(existsSync(path.join(resourceDir, 'resources', f)), `${f} in the resources folder`);
    await driver.switchTo(main);
    await driver.cmd('POST', '/window/rect', { x: 0, y: 0, width: 1280, height: 800 }).catch(() => {});
    console.log(`     (provisioned and handed over in ${Date.now() - t0} ms)`);
  });

  await step_('the seeded researcher signs in', async () => {
    await ui.get('heading', 'Login', { timeout: 30000 });
    await shot(ui, 'login');
    await signIn(ui, RESEARCHER);
    await shot(ui, 'signed-in');
  });

  let eventId;
  await step_('a folder and a sampling event in it reach PostgreSQL', async () => {
    await ui.click('button', 'New Folder');
    await ui.fill('textbox', 'Folder Name', 'Cape Royds survey');
    await ui.click('button', 'Create');
    await ui.get('treeitem', 'Cape Royds survey');

    await ui.click('button', 'New Sampling Event');
    const dialog = await ui.get('dialog', 'Create New Sampling Event');
    await ui.click('button', 'Collection Date', { within: dialog });
    await ui.painted(300); // the calendar has opened
    await ui.click('button', '5', { filter: '.rdp-day_button', byText: true });
    await ui.fill('textbox', 'Collection Time (UTC)', '8:15', { within: dialog });
    await ui.keys(ENTER);
    await ui.click('combobox', '', { within: dialog, partial: true });
    await ui.fill('textbox', 'Search location...', 'royds');
    await ui.click('option', 'Cape Royds (CRO)');
    await ui.seeText('CRO selected');
    await shot(ui, 'new-sampling-event');
    await ui.click('button', 'Create', { within: dialog });
    await ui.get('treeitem', sampleId);

    await ui.click('button', `Actions for ${sampleId}`);
    await ui.click('menuitem', 'Move');
    await ui.click('combobox', 'Select Folder');
    await ui.click('option', 'Cape Royds survey');
    await ui.click('button', 'Move');

    const rows = await waitFor('the folder and the event in PostgreSQL', () => {
      const r = backend.rows(`SELECT e.id, e.parent_id, f.id AS folder FROM file_nodes e JOIN file_nodes f ON f.name = 'Cape Royds survey'
                               WHERE e.name = '${sampleId}'`);
      return r.length === 1 && r[0].parent_id === r[0].folder && r;
    }, 30000);
    eventId = rows[0].id;
    assertEq(backend.rows(`SELECT collection_datetime_utc FROM sample_group_metadata WHERE id = '${eventId}'`), [{ collection_datetime_utc: `${month}-05T08:15:00Z` }], 'the event');
    if (!(await ui.all('treeitem', sampleId)).length) await ui.click('treeitem', 'Cape Royds survey'); // opens the folder
    await ui.click('treeitem', sampleId);
    await ui.get('main', 'Sample view');
    await shot(ui, 'sampling-event');
  });

  await step_('the metadata card corrects the event field by field', async () => {
    await ui.fill('textbox', 'Notes:', 'Calm sea, brash ice along the shore');
    await ui.fill('textbox', 'Latitude:', '-77.5531');
    await ui.fill('textbox', 'Longitude:', '166.1679');
    await ui.fill('textbox', 'Penguin Count:', '120');
    await ui.click('textbox', 'Notes:');
    await ui.click('switch', 'Penguins Present:');
    await waitFor('the card in PostgreSQL', () => {
      const [r] = backend.rows(`SELECT notes, latitude_recorded, longitude_recorded, penguin_count, penguin_present FROM sample_group_metadata WHERE id = '${eventId}'`);
      return r.notes === 'Calm sea, brash ice along the shore' && Number(r.latitude_recorded) === -77.5531 && Number(r.longitude_recorded) === 166.1679 &&
        r.penguin_count === 120 && Number(r.penguin_present) === 1;
    }, 30000);
    await shot(ui, 'metadata-card');
    await ui.theme('Dark');
    await shot(ui, 'metadata-card-dark');
    await ui.theme('Light');
  });

  // The native command's own time for the same file, through the same dispatcher.
  const nativeTime = (command, files) => {
    const dir = tempDir('brinewell-journey-invoke-');
    execFileSync('cp', ['-r', path.join(resourceDir, 'resources'), path.join(dir, 'resources')]);
    const ids = Object.fromEntries(['sample_id', 'org_id', 'user_id', 'raw_data_id', 'processed_data_id'].map((k) => [k, crypto.randomUUID()]));
    const t = Date.now();
    execFileSync(path.join(buildDir, 'tools/invoke/invoke'), [command, '--args', JSON.stringify({ ...ids, file_paths: files }), '--resource-dir', dir], { stdio: 'ignore', timeout: 300000 });
    return Date.now() - t;
  };
  const face = (tile) => driver.exec(`return document.querySelector('[data-testid="dropbox-${tile}"]')?.getAttribute('data-face') ?? null`);
  const tileOf = async (tile) => (await driver.exec(`return [document.querySelector('[data-testid="dropbox-${tile}"]')];`))[0];
  const imported = async (tile, start) => {
    const t = Date.now();
    await start();
    await waitFor(`the ${tile} tile's check mark`, async () => {
      const now = await face(tile);
      if (now === 'error') throw new Error(`the ${tile} import failed: ${await driver.exec(`return document.querySelector('[data-testid="dropbox-${tile}"]').innerText`)}`);
      return now === 'done' && (await ui.all('button', 'View Data', { within: await tileOf(tile) })).length > 0;
    }, 240000, 100);
    return Date.now() - t;
  };

  await step_('a real cast, a real sequencing run and an ammonia value import through the tiles', async () => {
    await ui.get('region', 'Data import');
    const cast = await imported('ctd', async () => ui.click('button', 'CTD Data', { within: await tileOf('ctd') }));
    const reads = await imported('sequence', async () => ui.click('button', 'Sequencing Data', { within: await tileOf('sequence') }));
    const ammonia = await imported('nutrient_ammonia', async () => {
      await ui.click('button', 'Nutrient Ammonia', { within: await tileOf('nutrient_ammonia') });
      await ui.fill('textbox', 'Ammonia (mg/L)', '0.52');
      await ui.click('button', 'Submit');
    });
    await waitFor('the imports in PostgreSQL', () => {
      const [r] = backend.rows(`SELECT
        (SELECT count(*) FROM processed_data_improved WHERE sample_id = '${eventId}' AND processing_state = 'complete')::int AS runs,
        (SELECT count(*) FROM raw_ctd_rbr_data_values WHERE sample_id = '${eventId}')::int AS cast_rows,
        (SELECT count(*) FROM raw_fastq_data WHERE sample_id = '${eventId}')::int AS reads,
        (SELECT count(*) FROM processed_kraken_uniq_report WHERE sample_id = '${eventId}')::int AS taxa,
        (SELECT max(ammonium) FROM processed_nutrient_ammonia_data WHERE sample_id = '${eventId}') AS ammonium`);
      if (r.runs === 3 && r.cast_rows === 730 && r.reads === 5000 && r.taxa > 0 && Math.abs(Number(r.ammonium) - 0.52 * 55.43) < 1e-9) return true;
      throw new Error(JSON.stringify(r));
    }, 180000, 1000);
    await driver.exec("document.activeElement?.blur(); document.querySelector('[aria-label=\"Data import\"]').scrollIntoView({ block: 'end' }); return null;");
    await shot(ui, 'imports');
    const [castNative, readsNative] = [nativeTime('handle_ctd_data', [CAST]), nativeTime('handle_sequence_data', [READS])];
    console.log(`     (imports, click to check mark: cast ${cast} ms against the native command's ${castNative} ms, ` +
      `5,000 reads ${reads} ms against ${readsNative} ms, ammonia ${ammonia} ms)`);
  });

  await step_('the profile, the ammonia details and the taxonomy analysis open from the tiles, and both exports write their files', async () => {
    await ui.click('button', 'View Data', { within: await tileOf('ctd') });
    const profile = await ui.get('dialog', 'CTD Data');
    await ui.click('checkbox', 'Temperature', { within: profile, partial: true });
    await waitFor('the profile chart', () => driver.exec("return document.querySelectorAll('[role=dialog] .recharts-scatter-symbol').length > 0"), 30000);
    await shot(ui, 'profile');
    await ui.keys(ESCAPE);
    await waitFor('the profile closed', async () => (await ui.all('dialog', 'CTD Data')).length === 0);

    await ui.click('button', 'View Data', { within: await tileOf('nutrient_ammonia') });
    await ui.get('dialog', 'Nutrient Ammonia');
    await ui.seeText('Nutrient Ammonia Details');
    await shot(ui, 'ammonia');
    await ui.keys(ESCAPE);
    await waitFor('the ammonia details closed', async () => (await ui.all('dialog', 'Nutrient Ammonia')).length === 0);

    await ui.click('button', 'View Data', { within: await tileOf('sequence') });
    const analysis = await ui.get('dialog', 'Taxonomic Classification Analysis');
    await waitFor('the summary chart', () => driver.exec("return !!document.querySelector('[role=dialog] .recharts-surface')"), 30000);
    await shot(ui, 'analysis-summary');
    for (const [tab, ready] of [
      ['Taxonomy Distribution', "return document.querySelectorAll('[role=dialog] tbody tr').length > 1"],
      ['Taxonomy Hierarchy', "return document.body.innerText.includes('Total nodes:')"],
      ['Taxonomy Starburst', "return document.querySelectorAll('[role=dialog] .sunburst-arc').length > 0"],
    ]) {
      await ui.click('tab', tab, { within: analysis });
      await waitFor(`the ${tab} tab`, () => driver.exec(ready), 30000);
      await shot(ui, `analysis-${tab.split(' ')[1].toLowerCase()}`);
    }
    await ui.click('button', 'Export Data', { within: analysis });
    await ui.seeText('Analysis data exported successfully', 30000);
    const json = JSON.parse(readFileSync(exported('analysis.json'), 'utf8'));
    assertEq(Object.keys(json).length, 4, 'the analysis export has its four keys');
    await ui.click('button', 'Download raw FASTQ', { within: analysis });
    await ui.seeText('FASTQ downloaded successfully', 60000);
    const records = readFileSync(exported('reads.fastq'), 'utf8').split('\n').length / 4;
    assertEq(records, 5000, 'every read in the FASTQ export');
    await ui.click('button', 'Close', { within: analysis });
    await waitFor('the analysis closed', async () => (await ui.all('dialog', 'Taxonomic Classification Analysis')).length === 0);
  });

  await step_("back on the globe, the event's location shows as a point", async () => {
    await ui.click('button', 'Return to Globe');
    await waitFor('the globe with its texture and the point', async () => {
      const g = await ui.globe();
      return g?.ready && g.points === 1;
    }, 90000);
    await shot(ui, 'globe');
  });

  await step_('the account panel shows the researcher and signs out', async () => {
    await ui.click('button', 'Account');
    await ui.seeText(RESEARCHER);
    await shot(ui, 'account');
    await ui.click('button', 'Logout');
    await ui.get('heading', 'Login', { timeout: 30000 });
    await shot(ui, 'signed-out');
  });

  await step_('a viewer sees the day read-only', async () => {
    await signIn(ui, VIEWER);
    await ui.click('treeitem', 'Cape Royds survey');
    await ui.click('treeitem', sampleId);
    const notes = await ui.get('textbox', 'Notes:');
    assertEq(await ui.value(notes), 'Calm sea, brash ice along the shore', 'the notes the researcher wrote');
    assert(await driver.exec('return arguments[0].disabled;', notes), 'the notes are read-only');
    assert(await driver.exec('return arguments[0].disabled;', await ui.get('button', 'New Folder')), 'New Folder is disabled');
    assertEq((await ui.all('button', `Actions for ${sampleId}`)).length, 0, 'no actions on the event');
    await shot(ui, 'viewer');
    await signOut(ui);
  });

  await step_('offline, work goes on locally and reaches PostgreSQL once the backend is back', async () => {
    await signIn(ui, RESEARCHER);
    await ui.get('treeitem', 'Cape Royds survey', { timeout: 60000 }); // the first synchronisation is done
    await backend.stopApi();
    await ui.get('any', 'offline', { timeout: 60000 });
    await ui.click('button', 'New Folder');
    await ui.fill('textbox', 'Folder Name', 'Written offline');
    await ui.click('button', 'Create');
    await ui.get('treeitem', 'Written offline');
    await ui.click('treeitem', 'Cape Royds survey');
    await ui.click('treeitem', sampleId);
    await ui.fill('textbox', 'Notes:', 'Corrected while offline');
    await ui.click('textbox', 'Penguin Count:');
    await shot(ui, 'offline');
    assertEq(backend.rows("SELECT id FROM file_nodes WHERE name = 'Written offline'").length, 0, 'nothing reached PostgreSQL meanwhile');
    backend.start();
    await waitFor('the offline work in PostgreSQL', () => {
      const folder = backend.rows("SELECT id FROM file_nodes WHERE name = 'Written offline'");
      const [{ notes }] = backend.rows(`SELECT notes FROM sample_group_metadata WHERE id = '${eventId}'`);
      if (folder.length === 1 && notes === 'Corrected while offline') return true;
      throw new Error(`folder rows ${folder.length}, notes "${notes}"`);
    }, 120000);
    await ui.get('any', 'online', { timeout: 60000 });
    await shot(ui, 'back-online');
    await signOut(ui);
  });
} catch (e) {
  console.log(`FAIL ${e.stack ?? e}`);
  process.exitCode = 1;
} finally {
  await teardown();
  backend.stop();
}
