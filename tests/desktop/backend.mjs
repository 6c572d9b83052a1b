// The backend stand-in for desktop tests: started on the address the built page talks to by
// default, with its seeded demo organisation, and read through psql as the tests check what
// PostgreSQL holds.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { buildDir, freePort } from './lib.mjs';

export const API_PORT = 54321;
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

/** Whether the default backend address is free, so that a stand-in can take it. */
export function defaultPortFree() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(API_PORT, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

// The sync servers keep their ports when the API is restarted, as a real backend keeps its address.
export async function startBackend(name) {
  const dir = path.join(buildDir, 'desktop', `backend-${name}-${process.pid}`);
  mkdirSync(dir, { recursive: true });
  const syncPorts = `${await freePort()},${await freePort()}`;
  const run = (script) =>
    execFileSync(path.join(repo, 'scripts/backend', script), [dir, String(API_PORT)], {
      stdio: ['ignore', 'ignore', 'inherit'],
      timeout: 120000,
      env: { ...process.env, BACKEND_SYNC_PORTS: syncPorts },
    });
  try {
    run('start');
  } catch (e) {
    try {
      run('stop');
    } catch {}
    throw e;
  }
  const settings = readFileSync(path.join(dir, 'settings.env'), 'utf8');
  const pg = path.join(dir, 'pg');
  const env = {
    ...process.env,
    PGHOST: '127.0.0.1',
    PGPORT: readFileSync(path.join(pg, 'port'), 'utf8').trim(),
    PGUSER: 'postgres',
    PGDATABASE: 'postgres',
    PGPASSWORD: readFileSync(path.join(pg, 'password'), 'utf8').trim(),
  };
  return {
    seedPassword: settings.match(/^BACKEND_SEED_PASSWORD=(.*)$/m)[1],
    /** The rows of one query as objects (psql's JSON of the whole result). */
    rows(sql) {
      const out = execFileSync('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-c', `SELECT coalesce(json_agg(q), '[]') FROM (${sql}) q`], { env, encoding: 'utf8', timeout: 30000 });
      return JSON.parse(out);
    },
    /** Ends the API and sync servers, as an outage would; PostgreSQL keeps running. */
    async stopApi() {
      const pid = Number(readFileSync(path.join(dir, 'backend.pid'), 'utf8'));
      process.kill(pid);
      for (let i = 0; i < 100; i++) {
        try {
          process.kill(pid, 0);
        } catch {
          return;
        }
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    startApi() {
      run('start');
    },
    stop() {
      try {
        run('stop');
        rmSync(dir, { recursive: true, force: true });
      } catch {}
    },
  };
}
