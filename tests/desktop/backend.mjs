// The backend stand-in of the desktop tests as a day's work needs it: what PostgreSQL holds, read
// through psql, and an outage of its API and sync servers while PostgreSQL keeps running.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { freePort, sleep, standInOnDefaultPort } from './lib.mjs';

// The sync servers keep their ports when the API is restarted, as a real backend keeps its
// address. When the default backend address is taken the test file ends as skipped.
export async function startBackend(what, name) {
  const standIn = await standInOnDefaultPort(what, name, { env: { BACKEND_SYNC_PORTS: `${await freePort()},${await freePort()}` } });
  if (!standIn) return null;
  const pg = path.join(standIn.dir, 'pg');
  const env = {
    ...process.env,
    PGHOST: '127.0.0.1',
    PGPORT: readFileSync(path.join(pg, 'port'), 'utf8').trim(),
    PGUSER: 'postgres',
    PGDATABASE: 'postgres',
    PGPASSWORD: readFileSync(path.join(pg, 'password'), 'utf8').trim(),
  };
  return {
    ...standIn,
    /** The settings that reach its PostgreSQL (PGHOST, PGPORT, PGUSER, PGDATABASE, PGPASSWORD). */
    pgEnv: env,
    /** What psql prints for a statement, unaligned and without headers. */
    psql(sql) {
      return execFileSync('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-c', sql], { env, encoding: 'utf8', timeout: 30000 }).trim();
    },
    /**
     * One sampling event of the seeded organisation at Cape Crozier, which the page gets by
     * synchronisation; gives its id. `name` is a fixed name of the test.
     */
    seedSamplingEvent(name) {
      const now = new Date().toISOString();
      return this.psql(`
        WITH e AS (
          INSERT INTO sample_group_metadata (id, created_at, org_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
          SELECT gen_random_uuid()::text, '${now}', o.id, '${name}', '2026-01-05', l.id, '${now}', 0, 0
          FROM organizations o, sample_locations l WHERE l.char_id = 'CRO' LIMIT 1 RETURNING id, org_id)
        INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
        SELECT id, org_id, NULL, '${name}', 'sampleGroup', '${now}', '${now}', 1, id, 0 FROM e RETURNING id`).split('\n')[0];
    },
    /** The rows of one query as objects. */
    rows(sql) {
      return JSON.parse(this.psql(`SELECT coalesce(json_agg(q), '[]') FROM (${sql}) q`));
    },
    /** Ends the API and sync servers, as an outage would; start() brings them back. */
    async stopApi() {
      const pid = Number(readFileSync(path.join(standIn.dir, 'backend.pid'), 'utf8'));
      process.kill(pid);
      for (let i = 0; i < 100; i++) {
        try {
          process.kill(pid, 0);
        } catch {
          return;
        }
        await sleep(100);
      }
    },
  };
}
