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
import { Driver, appWindows, assert, assertEq, buildDir, check, runTest, screenshot, startAutomated, tempDir, waitFor } from './lib.mjs';
import { ENTER, ESCAPE, PageUi } from './page.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const RESEARCHER = 'researcher@demo.brinewell.test';
const VIEWER = 'viewer@demo.brinewell.test';
const realdata = process.env.BRINEWELL_REALDATA ?? path.join(repo, '../shared/realdata');

const backend = await startBackend('journey', 'backend-journey');

const home = tempDir('brinewell-journey-');
const resourceDir = path.join(home, 'resource-dir');
// The host's dialogs, answered in the order the day asks for them.
const CAST = path.join(realdata, 'rsk/230975_20231206_1027.rsk');
const READS = path.join(realdata, 'fastq/SRR059298_first5000.fastq.gz');
const exported = (name) => path.join(home, 'exports', name);
mkdirSync(path.join(home, 'exports'));
const dialogFile = path.join(home, 'dialogs.json');
writeFileSync(dialogFile, JSON.stringify([CAST, [READS], exported('analysis.json'), exported('reads.fastq'), exported('charts.png'), exported('charts.pdf'), CAST]));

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

// Each step in the light theme and then in the dark one: the theme is the root element's class,
// which the theme menu sets (the menu itself is walked once, on the metadata card).
let step = 0;
const shot = async (ui, name) => {
  const file = `desktop-journey-${String(++step).padStart(2, '0')}-${name}`;
  await ui.painted();
  screenshot(path.join(buildDir, `${file}.png`));
  const classes = await ui.driver.exec("const r = document.documentElement; const was = r.className; r.classList.remove('light'); r.classList.add('dark'); return was;");
  await ui.painted(700); // the colours' transitions
  // the browser's own parts of the controls (number spinners, range tracks) turn dark too
  assertEq(await ui.driver.exec('return getComputedStyle(document.documentElement).colorScheme;'), 'dark', 'the colour scheme of the dark theme');
  screenshot(path.join(buildDir, `${file}-dark.png`));
  await ui.driver.exec('document.documentElement.className = arguments[0]; return null;', classes);
  await ui.painted(700);
};

// A sampling event at Cape Royds on a day of this month, moved into the survey's folder.
const newSamplingEvent = async (ui, day, time, id, shotName) => {
  await ui.click('button', 'New Sampling Event');
  const dialog = await ui.get('dialog', 'Create New Sampling Event');
  await ui.click('button', 'Collection Date', { within: dialog });
  await ui.painted(300); // the calendar has opened
  await ui.click('button', String(day), { filter: '.rdp-day_button', byText: true });
  await ui.fill('textbox', 'Collection Time (UTC)', time, { within: dialog });
  await ui.keys(ENTER);
  await ui.click('combobox', '', { within: dialog, partial: true });
  await ui.fill('textbox', 'Search location...', 'royds');
  await ui.click('option', 'Cape Royds (CRO)');
  await ui.seeText('CRO selected');
  if (shotName) await shot(ui, shotName);
  await ui.click('button', 'Create', { within: dialog });
  await ui.get('treeitem', id);
  await ui.click('button', `Actions for ${id}`);
  await ui.click('menuitem', 'Move');
  await ui.click('combobox', 'Select Folder');
  await ui.click('option', 'Cape Royds survey');
  await ui.click('button', 'Move');
  // the tree has moved the event into the folder (a row found before would be clicked where another now lies)
  const parentOf = () => ui.driver.exec(`const e = [...document.querySelectorAll('[role=treeitem]')].find((t) => t.getAttribute('aria-label') === arguments[0]);
    return e ? e.parentElement.closest('[role=treeitem]')?.getAttribute('aria-label') ?? 'the root' : 'closed';`, id);
  await waitFor('the event out of the root', async () => (await parentOf()) !== 'the root');
  if ((await parentOf()) === 'closed') await ui.click('treeitem', 'Cape Royds survey');
  await waitFor('the event in the folder', async () => (await parentOf()) === 'Cape Royds survey');
  await ui.painted(300);
};

const today = new Date();
const month = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}`;
const sampleId = `${month}-05-CRO-00-DEMO`;
const offlineId = `${month}-06-CRO-00-DEMO`;

let driver;
// A failed step leaves a screenshot of how the window looked, numbered after the last step's.
const step_ = async (name, fn) => {
  const failedBefore = process.exitCode;
  process.exitCode = 0;
  await check(name, fn);
  if (process.exitCode) screenshot(path.join(buildDir, `desktop-journey-failed-${String(step).padStart(2, '0')}.png`));
  process.exitCode ||= failedBefore;
};
await runTest(async () => {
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

    await newSamplingEvent(ui, 5, '8:15', sampleId, 'new-sampling-event');

    const rows = await waitFor('the folder and the event in PostgreSQL', () => {
      const r = backend.rows(`SELECT e.id, e.parent_id, f.id AS folder FROM file_nodes e JOIN file_nodes f ON f.name = 'Cape Royds survey'
                               WHERE e.name = '${sampleId}'`);
      return r.length === 1 && r[0].parent_id === r[0].folder && r;
    });
    eventId = rows[0].id;
    assertEq(backend.rows(`SELECT collection_datetime_utc FROM sample_group_metadata WHERE id = '${eventId}'`), [{ collection_datetime_utc: `${month}-05T08:15:00Z` }], 'the event');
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
    // the sample lies close to the colony; the query builder compares samples by their proximity
    await ui.click('combobox', 'Proximity:');
    await ui.click('option', 'Close');
    await waitFor('the card in PostgreSQL', () => {
      const [r] = backend.rows(`SELECT notes, latitude_recorded, longitude_recorded, penguin_count, penguin_present, proximity_category FROM sample_group_metadata WHERE id = '${eventId}'`);
      return r.notes === 'Calm sea, brash ice along the shore' && Number(r.latitude_recorded) === -77.5531 && Number(r.longitude_recorded) === 166.1679 &&
        r.penguin_count === 120 && Number(r.penguin_present) === 1 && r.proximity_category === 'Close';
    });
    await ui.theme('Dark');
    assert(await driver.exec("return document.documentElement.classList.contains('dark')"), 'the dark theme from the theme menu');
    await ui.theme('Light');
    await shot(ui, 'metadata-card');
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
    await waitFor('the profile chart', () => driver.exec("return document.querySelectorAll('[role=dialog] .recharts-scatter-symbol').length > 0"));
    await ui.painted(1500); // the points fade in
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
    await waitFor('the summary chart', () => driver.exec("return !!document.querySelector('[role=dialog] .recharts-surface')"));
    await shot(ui, 'analysis-summary');
    for (const [tab, ready] of [
      ['Taxonomy Distribution', "return document.querySelectorAll('[role=dialog] tbody tr').length > 1"],
      ['Taxonomy Hierarchy', "return document.body.innerText.includes('Total nodes:')"],
      ['Taxonomy Starburst', "return document.querySelectorAll('[role=dialog] .sunburst-arc').length > 0"],
    ]) {
      await ui.click('tab', tab, { within: analysis });
      await waitFor(`the ${tab} tab`, () => driver.exec(ready));
      await shot(ui, `analysis-${tab.split(' ')[1].toLowerCase()}`);
    }
    await ui.click('button', 'Export Data', { within: analysis });
    await ui.seeText('Analysis data exported successfully');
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

  await step_("a click on the event's location reads its summary", async () => {
    const summary = () => driver.exec(`const a = document.querySelector('[aria-label="Location summary"]'); return a ? a.innerText : '';`);
    // a click that the software renderer's few frames a second did not pick is clicked again, as a user would
    for (let attempt = 0; attempt < 3 && !(await summary()); attempt++) {
      await ui.clickGlobePoint({ lat: -77.553, long: 166.168 });
      await waitFor('the location summary', summary, 10000).catch(() => null);
    }
    await waitFor('the summary of the day', async () => {
      const t = await summary();
      if (/Cape Royds/.test(t) && /Temperature: -?\d+\.\d\d °C/.test(t) && /Average:\s+28\.82 µmol\/L/.test(t) && t.includes(sampleId) &&
        t.includes('Deformed wing virus: 1 sample(s)')) return true;
      throw new Error(t);
    });
    await shot(ui, 'location-summary');
  });

  await step_("a container's query builder charts the day's classification and exports it as PNG and PDF", async () => {
    await ui.click('button', 'New Container');
    await ui.fill('textbox', 'Container Name', 'Virus comparison');
    await ui.click('button', 'Create');
    await ui.click('treeitem', 'Virus comparison');
    const view = await ui.get('main', 'Container view');
    await ui.seeText('Container Analysis');
    await waitFor('the container in PostgreSQL', () => backend.rows("SELECT id FROM file_nodes WHERE name = 'Virus comparison' AND type = 'container'").length === 1);
    await shot(ui, 'container');
    await ui.click('button', 'Open Query Builder', { within: view });
    const builder = await ui.get('dialog', 'Query Builder');
    // the event's classification at species rank: one bar for Cape Royds
    const bars = "return [...document.querySelectorAll('[data-testid=\"charts\"] [data-leader]')].map((t) => t.getAttribute('data-leader'))";
    await waitFor('the bar of Cape Royds', async () => (await driver.exec(bars)).join() === 'Cape Royds');
    assert(await driver.exec("return document.querySelectorAll('[data-testid=\"charts\"] .recharts-bar-rectangle').length > 0"), 'the stacked bars');
    await shot(ui, 'query-builder');
    await driver.exec("document.querySelector('[data-testid=\"query-builder-body\"]').scrollTo(0, 330); return null;");
    await shot(ui, 'query-builder-charts');
    const charts = await driver.exec("const r = document.querySelector('[data-testid=\"charts\"]').getBoundingClientRect(); return [r.width, r.height];");
    await ui.click('button', 'Export Stacked Charts as PNG', { within: builder });
    const png = await waitFor('the PNG file', () => existsSync(exported('charts.png')) && readFileSync(exported('charts.png')), 60000);
    assertEq(png.subarray(1, 4).toString(), 'PNG', 'a PNG image');
    const size = [png.readUInt32BE(16), png.readUInt32BE(20)];
    assert(size.every((n, i) => Math.abs(n - charts[i]) <= 2), `the image ${size} has the charts' size ${charts}`);
    await ui.click('button', 'Export Stacked Charts as PDF', { within: builder });
    await waitFor('the PDF file', () => existsSync(exported('charts.pdf')) && readFileSync(exported('charts.pdf')).subarray(-6).toString().includes('EOF'), 60000);
    const info = execFileSync('pdfinfo', [exported('charts.pdf')], { encoding: 'utf8' });
    assert(/Pages:\s+1\n/.test(info) && /Page size:\s+595\.28 x 841\.89 pts \(A4\)/.test(info), `one A4 page: ${info}`);
    await ui.keys(ESCAPE);
    await waitFor('the query builder closed', async () => (await ui.all('dialog', 'Query Builder')).length === 0);
    await ui.click('button', 'Return to Globe');
  });

  await step_('the account panel shows the researcher and signs out', async () => {
    await ui.click('button', 'Account');
    await ui.seeText(RESEARCHER);
    await ui.seeText('Demo Organisation');
    await shot(ui, 'account');
    await ui.click('button', 'Logout');
    await ui.get('heading', 'Login', { timeout: 30000 });
    await shot(ui, 'signed-out');
  });

  await step_('offline, work and an import go on locally and reach PostgreSQL once the backend is back', async () => {
    await signIn(ui, RESEARCHER);
    await ui.get('treeitem', 'Cape Royds survey', { timeout: 60000 }); // the first synchronisation is done
    await backend.stopApi();
    await ui.get('any', 'offline', { timeout: 60000 });
    await ui.click('button', 'New Folder');
    await ui.fill('textbox', 'Folder Name', 'Written offline');
    await ui.click('button', 'Create');
    await ui.get('treeitem', 'Written offline');
    if (!(await ui.all('treeitem', sampleId)).length) await ui.click('treeitem', 'Cape Royds survey');
    await ui.click('treeitem', sampleId);
    await ui.fill('textbox', 'Notes:', 'Corrected while offline');
    await ui.click('textbox', 'Penguin Count:');
    // the next day's cast, imported while the backend is away
    await newSamplingEvent(ui, 6, '9:40', offlineId);
    await ui.click('treeitem', offlineId);
    await ui.get('heading', offlineId);
    await waitFor("the new event's empty cast tile", async () => (await face('ctd')) === 'none');
    await imported('ctd', async () => ui.click('button', 'CTD Data', { within: await tileOf('ctd') }));
    await driver.exec("document.activeElement?.blur(); document.querySelector('[aria-label=\"Data import\"]').scrollIntoView({ block: 'end' }); return null;");
    await shot(ui, 'offline-import');
    assertEq(backend.rows(`SELECT id FROM file_nodes WHERE name IN ('Written offline', '${offlineId}')`).length, 0, 'nothing reached PostgreSQL meanwhile');
    backend.start();
    await waitFor('the offline work in PostgreSQL', () => {
      const [r] = backend.rows(`SELECT
        (SELECT count(*) FROM file_nodes WHERE name = 'Written offline')::int AS folders,
        (SELECT notes FROM sample_group_metadata WHERE id = '${eventId}') AS notes,
        (SELECT count(*) FROM raw_ctd_rbr_data_values v JOIN sample_group_metadata g ON g.id = v.sample_id WHERE g.human_readable_sample_id = '${offlineId}')::int AS cast_rows,
        (SELECT count(*) FROM processed_data_improved p JOIN sample_group_metadata g ON g.id = p.sample_id
          WHERE g.human_readable_sample_id = '${offlineId}' AND p.processing_state = 'complete')::int AS runs`);
      if (r.folders === 1 && r.notes === 'Corrected while offline' && r.cast_rows === 730 && r.runs === 1) return true;
      throw new Error(JSON.stringify(r));
    }, 120000, 1000);
    await ui.get('any', 'online', { timeout: 60000 });
    await shot(ui, 'back-online');
    await signOut(ui);
  });

  await step_('a viewer sees the day read-only, with the tiles that hold no data locked', async () => {
    await signIn(ui, VIEWER);
    await ui.click('treeitem', 'Cape Royds survey');
    await ui.click('treeitem', sampleId);
    const notes = await ui.get('textbox', 'Notes:');
    assertEq(await ui.value(notes), 'Corrected while offline', 'the notes the researcher wrote');
    assert(await driver.exec('return arguments[0].disabled;', notes), 'the notes are read-only');
    assert(await driver.exec('return arguments[0].disabled;', await ui.get('button', 'New Folder')), 'New Folder is disabled');
    assertEq((await ui.all('button', `Actions for ${sampleId}`)).length, 0, 'no actions on the event');
    await shot(ui, 'viewer');

    await ui.click('treeitem', offlineId);
    await waitFor('the cast tile done, the others locked', async () => (await face('ctd')) === 'done' && (await face('sequence')) === 'locked' && (await face('nutrient_ammonia')) === 'locked');
    assert(await driver.exec('return arguments[0].disabled;', await ui.get('button', 'Sequencing Data', { within: await tileOf('sequence') })), 'the locked tile is disabled');
    // the researcher's cast still opens
    await ui.click('button', 'View Data', { within: await tileOf('ctd') });
    await ui.get('dialog', 'CTD Data');
    await ui.keys(ESCAPE);
    await waitFor('the profile closed', async () => (await ui.all('dialog', 'CTD Data')).length === 0);
    // a pointer resting on a locked tile shows why; on a busy machine a move can come while the
    // tile is still being laid out, so the pointer comes again every few seconds until it shows
    const tile = await tileOf('sequence');
    const hover = async () => {
      await driver.exec("arguments[0].scrollIntoView({ block: 'center' }); return null;", tile);
      const { x, y } = await driver.exec('const r = arguments[0].getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };', tile);
      await driver.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', duration: 0, x: Math.round(x) - 20, y: Math.round(y) - 20, origin: 'viewport' },
        { type: 'pointerMove', duration: 200, x: Math.round(x), y: Math.round(y), origin: 'viewport' },
      ] }] });
    };
    await hover();
    let lastHover = Date.now();
    await waitFor('the tooltip of the locked tile', async () => {
      const shown = await driver.exec(
        "return [...document.querySelectorAll('[role=tooltip]')].some((t) => t.textContent.includes('Unable to perform this action, please contact your organization lead'))");
      if (!shown && Date.now() - lastHover > 4000) {
        await hover();
        lastHover = Date.now();
      }
      return shown;
    });
    await shot(ui, 'viewer-locked-tiles');
    await signOut(ui);
  });
  console.log(`     (the whole journey from the first start: ${Math.round((Date.now() - t0) / 1000)} s)`);
}, backend.stop);
