// What a data-import tile tells a researcher it can trust, in Chromium with the real native core
// behind the page and the backend stand-in on PostgreSQL: a run that is done stays done and says
// when the backend has it; a failed re-import keeps the last complete run open to view; a save
// moves its ring in reads; a run that classified nothing says so.
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { LOOPBACK, SHOTS, chooseTheme, mainAppSuite, untilOrganisationKnown } from './main-app';
import { BUILDDB, GENOMES, INVOKE, REAL, buildReference, nativeReply, openEvent, seedEvent, tile, watchFaces } from './importFixtures';
import type { StandIn } from './standIn';
import { importFailureText } from '../src/import/importErrors';
import { installSaveObserver } from '../../bench/import/save-observer.mjs';

const CAST = join(REAL, 'rsk/230975_20231206_1027.rsk');
const FOUR_READS = join(REAL, 'fastq/poly_nanosavseq.fastq');
const MALFORMED = join(REAL, 'fastq/malformed/nanosavseq_noplus.fastq');

const available = [LOOPBACK, INVOKE, BUILDDB].every(existsSync) && existsSync(REAL);

let standIn: StandIn;
let reference: string;
let org: string;
const events = new Map<string, string>();

const sql = async <T = Record<string, unknown>>(text: string, params: unknown[] = []) => (await standIn.pool.query(text, params)).rows as T[];

const NAMES = [
  '2026-02-01-CRO-01-TILE',
  '2026-02-01-CRO-02-TILE',
  '2026-02-01-CRO-03-TILE',
  '2026-02-01-CRO-04-TILE',
  '2026-02-01-CRO-05-TILE',
  '2026-02-01-CRO-06-TILE',
];

const suite = mainAppSuite('tile-states', {
  available,
  setUp: async (started) => {
    standIn = started;
    reference = buildReference(standIn);
    [{ id: org }] = await sql<{ id: string }>('SELECT id FROM organizations LIMIT 1');
    for (const name of NAMES) events.set(name, await seedEvent(standIn, org, name));
  },
});

const poll = { timeout: 60_000, interval: 250 };

/** `count` reads of 150 bases cut from the phiX174 genome, so that the demo reference classifies them. */
function phixReads(count: number, name = 'phix-300.fastq'): string {
  const genome = readFileSync(join(GENOMES, 'phiX174_NC_001422.fa'), 'utf8')
    .split('\n')
    .filter((line) => !line.startsWith('>'))
    .join('')
    .trim();
  const records: string[] = [];
  for (let i = 0; i < count; i++) {
    const start = (i * 17) % (genome.length - 150);
    records.push(`@read-${i}`, genome.slice(start, start + 150), '+', 'I'.repeat(150));
  }
  const file = join(mkdtempSync(join(standIn.dir, 'reads-')), name);
  writeFileSync(file, records.join('\n') + '\n');
  return file;
}

const note = (page: Page, id: string) => tile(page, id).getByTestId('tile-note');

async function shotsInBothThemes(page: Page, name: string, before?: () => Promise<void>) {
  for (const choice of ['Light', 'Dark'] as const) {
    await chooseTheme(page, choice);
    await before?.();
    await page.getByRole('region', { name: 'Data import' }).screenshot({ path: join(SHOTS, `${name}-${choice.toLowerCase()}.png`) });
  }
}

describe.skipIf(!available)('what a tile tells', () => {
  test('a cast imported offline is done at once and waits for upload; once PostgreSQL holds it complete the tile says so, never busy again', async () => {
    const event = events.get(NAMES[0]!)!;
    const page = await suite.signedIn('researcher', { dialogAnswers: [CAST] });
    await openEvent(page, NAMES[0]!);
    await suite.standIn.stopBackend();
    try {
      await page.getByText('Offline').first().waitFor({ timeout: 60_000 });
      const faces = await watchFaces(page, 'ctd');
      await tile(page, 'ctd').getByRole('button', { name: 'CTD Data' }).click();
      await expect.poll(async () => (await faces()).join(' > '), poll).toBe('none > busy > done');
      await expect.poll(() => note(page, 'ctd').getAttribute('data-upload'), poll).toBe('waiting');
      expect(await note(page, 'ctd').textContent()).toContain('Waiting for upload');
      expect(await sql('SELECT id FROM processed_data_improved WHERE sample_id = $1', [event])).toEqual([]);
    } finally {
      await suite.standIn.startBackend();
    }
    const faces = await watchFaces(page, 'ctd');
    await expect.poll(() => note(page, 'ctd').getAttribute('data-upload'), { timeout: 120_000, interval: 250 }).toBe('uploaded');
    // what the tile says is what the backend holds
    expect(await sql('SELECT processing_state FROM processed_data_improved WHERE sample_id = $1', [event])).toEqual([{ processing_state: 'complete' }]);
    await page.waitForTimeout(2000);
    expect(await faces()).toEqual(['done']);
  });

  test('a text file given as the cast of an event that holds one keeps the cast open to view, the failure beside it, and focus comes back to the magnifying glass', async () => {
    const notes = join(mkdtempSync(join(standIn.dir, 'notes-')), 'notes.rsk');
    writeFileSync(notes, 'Field notes, Cape Royds: calm, -2 C, cast at the ice edge.\n'.repeat(20));
    const page = await suite.signedIn('researcher', { dialogAnswers: [CAST, notes] });
    await openEvent(page, NAMES[1]!);
    const ctd = tile(page, 'ctd');
    await ctd.getByRole('button', { name: 'CTD Data' }).click();
    await expect.poll(() => ctd.getAttribute('data-face'), poll).toBe('done');
    await ctd.getByRole('button', { name: 'CTD Data' }).click();
    await expect.poll(() => ctd.getAttribute('data-face'), poll).toBe('error');
    await expect.poll(() => note(page, 'ctd').textContent(), poll).toBe('notes.rsk is not an RSK cast: file is not a database');
    await page.mouse.move(0, 0);
    await shotsInBothThemes(page, 'tile-failed-reimport');

    const magnifier = ctd.getByRole('button', { name: 'View Data' });
    await magnifier.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'CTD Data' });
    await dialog.waitFor();
    expect(await dialog.locator('.recharts-wrapper').count()).toBeGreaterThan(0);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label')), poll).toBe('View Data');
  });

  test("a save's ring moves in reads of the run, and the check mark follows", async () => {
    const reads = phixReads(300);
    const context = await standIn.browser.newContext({ viewport: { width: 1280, height: 800 } });
    // small statements, so that a save of a few hundred reads reports its way
    await context.addInitScript(installSaveObserver, 4096);
    const page = await suite.signedIn('researcher', { dialogAnswers: [[reads]], resources: reference, context });
    await openEvent(page, NAMES[2]!);
    const sequence = tile(page, 'sequence');
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as any).__saving = seen;
      new MutationObserver(() => {
        const ring = document.querySelector('[data-testid="dropbox-sequence"] [role="progressbar"]');
        const text = ring?.textContent ?? '';
        if (/reads saved/.test(text) && seen[seen.length - 1] !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await sequence.getByRole('button', { name: 'Sequencing Data' }).click();
    // The observer keeps every text the ring showed, however briefly: the save may be over before
    // a look at the tile would find it, on a fast machine or a busy one.
    const savingSeen = () => page.evaluate(() => ((window as any).__saving as string[]).length > 0);
    await expect.poll(async () => (await savingSeen()) || (await sequence.getAttribute('data-face')) === 'done', { timeout: 120_000 }).toBe(true);
    if (await sequence.getByText(/reads saved/).isVisible()) await sequence.screenshot({ path: join(SHOTS, 'tile-saving-light.png') });
    await expect.poll(() => sequence.getAttribute('data-face'), poll).toBe('done');
    const seen = await page.evaluate(() => (window as any).__saving as string[]);
    // each seen text is "Saving ... N% about X of 300 reads saved", and the share moved
    const shares = seen.map((text) => Number(/(\d+)%/.exec(text)?.[1]));
    expect(
      seen.every((text) => / of 300 reads saved$/.test(text)),
      seen.join('\n'),
    ).toBe(true);
    expect(new Set(shares).size, seen.join('\n')).toBeGreaterThan(1);
    expect(shares.some((share) => share > 0 && share < 100)).toBe(true);
    await page.mouse.move(0, 0);
    await shotsInBothThemes(page, 'tile-after-save');
  });

  test('a new sampling event asked for while a run saves is written within about a second or says why it waits, before the save ends; the run is saved whole after it', async () => {
    const reads = phixReads(2000, 'phix-2000.fastq');
    const context = await standIn.browser.newContext({ viewport: { width: 1280, height: 800 } });
    // statements of 512 bytes: the save lasts well past filling in the dialog, even on a busy machine
    await context.addInitScript(installSaveObserver, 512);
    const page = await suite.signedIn('researcher', { dialogAnswers: [[reads]], resources: reference, context });
    await untilOrganisationKnown(page);
    await openEvent(page, NAMES[4]!);
    await chooseTheme(page, 'Dark');
    const sequence = tile(page, 'sequence');
    await sequence.getByRole('button', { name: 'Sequencing Data' }).click();
    await sequence.getByText(/reads saved/).waitFor({ timeout: 60_000 });
    await sequence.screenshot({ path: join(SHOTS, 'tile-saving-dark.png') });

    await page.getByRole('button', { name: 'New Sampling Event' }).click();
    const dialog = page.getByRole('dialog', { name: 'Create New Sampling Event' });
    await dialog.getByRole('button', { name: 'Collection Date' }).click();
    await page.locator('.rdp-day_button', { hasText: /^5$/ }).first().click();
    await dialog.getByRole('combobox').click();
    await page.getByPlaceholder('Search location...').fill('royds');
    await page.getByRole('option', { name: 'Cape Royds (CRO)' }).click();
    expect(await sequence.getAttribute('data-face')).toBe('busy');
    const pressed = Date.now();
    await dialog.getByRole('button', { name: 'Create', exact: true }).click();
    // within about a second, or, on a machine too busy for that, the dialog says why it waits
    const answered = await Promise.race([
      dialog.waitFor({ state: 'detached', timeout: 1500 }).then(() => 'written'),
      dialog
        .getByRole('status')
        .waitFor({ timeout: 1500 })
        .then(() => 'waiting'),
    ]).catch(() => 'silent');
    expect(answered).not.toBe('silent');
    if (answered === 'waiting') expect(await dialog.getByRole('status').textContent()).toContain('An import is being saved');
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });
    const answeredMs = Date.now() - pressed;
    // the run was still saving when the event was written: it did not wait for the save's end
    const stillSaving = (await sequence.getAttribute('data-face')) === 'busy';
    console.log(`new event written ${answeredMs} ms after Create (${answered} at 1.5 s), the run still saving: ${stillSaving}`);
    expect(stillSaving).toBe(true);
    await page.getByRole('tree', { name: 'Samples' }).getByRole('treeitem').nth(NAMES.length).waitFor({ timeout: 5000 });
    // the save is slowed on purpose (small statements): on two busy cores it runs past a minute
    await expect.poll(() => sequence.getAttribute('data-face'), { ...poll, timeout: 180_000 }).toBe('done');
    // the run reaches the backend whole
    const event = events.get(NAMES[4]!)!;
    await expect
      .poll(
        async () =>
          (
            await sql<{ n: number }>('SELECT count(*)::int AS n FROM raw_fastq_data f JOIN raw_data_improved d ON d.id = f.raw_data_id WHERE d.sample_id = $1', [
              event,
            ])
          )[0]!.n,
        poll,
      )
      .toBe(2000);
  }, 360_000);

  test('a run whose reads none were classified says so on its tile', async () => {
    const reply = nativeReply(standIn, reference, 'handle_sequence_data', [FOUR_READS]).ok!.report;
    expect(reply.processed_kraken_uniq_stdout.some((r: { classified: boolean }) => r.classified)).toBe(false);
    const page = await suite.signedIn('researcher', { dialogAnswers: [[FOUR_READS]], resources: reference });
    await openEvent(page, NAMES[3]!);
    const sequence = tile(page, 'sequence');
    await sequence.getByRole('button', { name: 'Sequencing Data' }).click();
    await expect.poll(() => sequence.getAttribute('data-face'), poll).toBe('done');
    await expect.poll(() => note(page, 'sequence').textContent(), poll).toContain('No reads were classified');
  });

  test("a two-file run's error names the file that failed, and only that one", async () => {
    const files = [FOUR_READS, MALFORMED];
    const expected = nativeReply(standIn, reference, 'handle_sequence_data', files).err;
    const text = importFailureText(expected, files);
    expect(text).toBe(`FASTQ error: ${MALFORMED}: Missing FASTQ quality scores`);
    const page = await suite.signedIn('researcher', { dialogAnswers: [files], resources: reference });
    await openEvent(page, NAMES[5]!);
    const sequence = tile(page, 'sequence');
    await sequence.getByRole('button', { name: 'Sequencing Data' }).click();
    await expect.poll(() => sequence.getAttribute('data-face'), poll).toBe('error');
    await expect.poll(() => note(page, 'sequence').textContent(), poll).toBe(text);
  });
});
