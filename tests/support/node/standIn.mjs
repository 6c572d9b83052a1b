// What the browser and backend tests start the backend stand-in on: a PostgreSQL cluster of the
// test's own, and the stand-in's server as a child process, ready once it prints the line that
// names its API's address.
import { execFile, spawn } from 'node:child_process';
import { mkdir, readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');

const READY = '"api"';
const START_LIMIT_MS = 60_000;

/**
 * Spawns `command` with `args` in `cwd` and `env` and resolves with the child once its output
 * shows it listens; fails with what it wrote to stderr when it ends first or takes over a minute
 * (then it is ended).
 * `name` opens those messages ("backend did not start: ...").
 */
export function startServerProcess(name, command, args, { cwd, env }) {
  const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      fail(new Error(`${name} did not start: ${errors}`));
    }, START_LIMIT_MS);
    child.stdout.on('data', (d) => {
      if (d.toString().includes(READY)) {
        clearTimeout(timer);
        ok(child);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${name} exited with ${code}: ${errors}`));
    });
  });
}

/**
 * Empties `dir` and starts a PostgreSQL cluster in its folder pg (scripts/pg/start): gives the
 * settings that reach it (PGPORT, PGPASSWORD_FILE, ...), the connection to its postgres database
 * as its superuser, and stop(), which ends the cluster.
 */
export async function startCluster(dir) {
  await rm(dir, { recursive: true, force: true });
  await mkdir(dir, { recursive: true });
  const folder = path.join(dir, 'pg');
  const { stdout } = await run(path.join(repo, 'scripts/pg/start'), [folder]);
  const pgEnv = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=', 2)));
  const password = (await readFile(pgEnv.PGPASSWORD_FILE, 'utf8')).trim();
  return {
    pgEnv,
    connection: { host: '127.0.0.1', port: Number(pgEnv.PGPORT), user: 'postgres', password, database: 'postgres' },
    stop: () => run(path.join(repo, 'scripts/pg/stop'), [folder]).then(() => undefined),
  };
}
