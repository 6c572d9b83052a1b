// scripts/demo-reference: the list it writes for the run command, and the list it leaves alone.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, expect, test } from 'vitest';

const REPO = resolve(__dirname, '../..');
const BUILD = process.env.BRINEWELL_BUILD_DIR ?? resolve(REPO, 'build/default');
const BUILDDB = resolve(BUILD, 'tools/builddb/builddb');

let dir: string;
beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), 'demo-reference-'));
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

function setUp() {
  const run = spawnSync(resolve(REPO, 'scripts/demo-reference'), ['--owner-pid', String(process.pid)], {
    encoding: 'utf8',
    timeout: 60_000,
    env: { ...process.env, BRINEWELL_RESOURCE_DIR: dir, BRINEWELL_BUILD_DIR: BUILD },
  });
  return { status: run.status, output: run.stdout + run.stderr };
}

const list = () => readFileSync(join(dir, 'resources/taxdb_config.toml'), 'utf8');

test('a taxdb_config.toml of its own is left as it is', () => {
  mkdirSync(join(dir, 'resources'));
  const own = '[[resource]]\nfile_name = "taxDB.gz"\nfile_url = "https://example.invalid/taxDB.gz"\n';
  writeFileSync(join(dir, 'resources/taxdb_config.toml'), own);
  const { status, output } = setUp();
  expect(status, output).toBe(0);
  expect(output).toContain('is configured already; leaving it as it is');
  expect(list()).toBe(own);
});

test.skipIf(!existsSync(BUILDDB))('its own list names the four files and is replaced at every run', () => {
  const first = setUp();
  expect(first.status, first.output).toBe(0);
  const written = list();
  const entries = [
    ...written.matchAll(
      /file_name = "([^"]+)"\nfile_url = "([^"]+)"\nchecksum_compressed = "([0-9a-f]{64})"\nchecksum_decompressed = "([0-9a-f]{64})"\ncompressed = true/g,
    ),
  ];
  expect(entries.map((e) => e[1])).toEqual(['database.kdb.gz', 'database.kdb.counts.gz', 'database.idx.gz', 'taxDB.gz']);
  for (const entry of entries) expect(entry[2]).toMatch(new RegExp(`^http://127\\.0\\.0\\.1:\\d+/${entry[1]!.replaceAll('.', '\\.')}$`));

  const second = setUp();
  expect(second.status, second.output).toBe(0);
  const port = (text: string) => text.match(/127\.0\.0\.1:(\d+)/)![1];
  expect(port(list())).not.toBe(port(written)); // a new server, a new list
  expect(list().replaceAll(/:\d+\//g, ':P/')).toBe(written.replaceAll(/:\d+\//g, ':P/'));
});
