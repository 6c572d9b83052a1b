// What the import tests share: the real files, the demo reference database built from the sample
// genomes, the native command's own answer for a file, and sampling events seeded in PostgreSQL.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { BUILD, REPO } from './main-app';
import type { Page } from 'playwright-core';
import type { StandIn } from './standIn';

export const INVOKE = process.env.BRINEWELL_INVOKE ?? resolve(BUILD, 'tools/invoke/invoke');
export const BUILDDB = resolve(BUILD, 'tools/builddb/builddb');
export const REAL = resolve(REPO, '../shared/realdata');
export const GENOMES = join(REAL, 'genomes');

/** The demo reference database, unpacked as the sequence command reads it, in a folder of `standIn`'s. */
export function buildReference(standIn: StandIn): string {
  const dir = mkdtempSync(join(standIn.dir, 'reference-'));
  const fasta = ['phiX174_NC_001422.fa', 'dwv.fasta.gz', 'vdv1.fasta.gz', 'vdv1dwv5.fasta.gz', 'vdv1dwv9.fasta.gz'].map((f) => join(GENOMES, f));
  const run = spawnSync(
    BUILDDB,
    ['--taxonomy', join(GENOMES, 'taxDB'), '--seqid2taxid', join(GENOMES, 'seqid2taxid.tsv'), '--output', dir, '--k', '31', '--nt', '10', ...fasta],
    { encoding: 'utf8', timeout: 120_000 },
  );
  if (run.status !== 0) throw new Error(`builddb failed: ${run.stderr}`);
  return dir;
}

/** What the native command itself answers for `files` with the reference in `reference`, through the same dispatcher. */
export function nativeReply(standIn: StandIn, reference: string, command: string, files: string[]): { ok?: Record<string, any>; err?: unknown } {
  const resourceDir = mkdtempSync(join(standIn.dir, 'invoke-'));
  spawnSync('cp', ['-r', reference, join(resourceDir, 'resources')]);
  const [sample_id, org_id, user_id, raw_data_id, processed_data_id] = Array.from({ length: 5 }, () => randomUUID());
  const ids = { sample_id, org_id, user_id, raw_data_id, processed_data_id };
  const run = spawnSync(INVOKE, [command, '--args', JSON.stringify({ ...ids, file_paths: files }), '--resource-dir', resourceDir], {
    encoding: 'utf8',
    maxBuffer: 1 << 30,
    timeout: 120_000,
  });
  const lines = run.stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]!);
}

/** A sampling event at Cape Royds named `name`, with its tree node, seeded in PostgreSQL; its id. */
export async function seedEvent(standIn: StandIn, org: string, name: string): Promise<string> {
  const sql = async <T>(text: string, params: unknown[]) => (await standIn.pool.query(text, params)).rows as T[];
  const [location] = await sql<{ id: string }>("SELECT id FROM sample_locations WHERE char_id = 'CRO'", []);
  const [{ id }] = await sql<{ id: string }>(
    `INSERT INTO sample_group_metadata (id, created_at, org_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
     VALUES (gen_random_uuid()::text, $1, $2, $3, '2026-01-05', $4, $1, 0, 0) RETURNING id`,
    [new Date().toISOString(), org, name, location!.id],
  );
  await sql(
    `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
     VALUES ($1, $2, NULL, $3, 'sampleGroup', $4, $4, 1, $1, 0)`,
    [id, org, name, new Date().toISOString()],
  );
  return id;
}

/**
 * Selects the sampling event `name` in the tree and waits for its tiles. Just after sign-in, on
 * two busy cores, the tree's button has been seen to take more than half a minute to take a click.
 */
export async function openEvent(page: Page, name: string) {
  await page.getByRole('tree', { name: 'Samples' }).getByRole('button', { name, exact: true }).click({ timeout: 90_000 });
  await page.getByRole('region', { name: 'Data import' }).waitFor();
}

export const tile = (page: Page, id: string) => page.getByTestId(`dropbox-${id}`);
/** The toast that holds `text`. */
export const toastWith = (page: Page, text: string) =>
  page
    .getByRole('region', { name: /Notifications/ })
    .locator('li')
    .filter({ hasText: text });

/** Records every face the tile shows from now on. */
export async function watchFaces(page: Page, id: string): Promise<() => Promise<string[]>> {
  await page.evaluate((testId) => {
    const box = document.querySelector(`[data-testid="${testId}"]`)!;
    const seen: string[] = [box.getAttribute('data-face')!];
    (window as any).__faces = seen;
    new MutationObserver(() => {
      const face = box.getAttribute('data-face')!;
      if (seen[seen.length - 1] !== face) seen.push(face);
    }).observe(box, { attributes: true, attributeFilter: ['data-face'] });
  }, `dropbox-${id}`);
  return () => page.evaluate(() => (window as any).__faces as string[]);
}
