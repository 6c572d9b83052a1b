// Seeds the globe's sampling events into a running stand-in's PostgreSQL named by PGHOST, PGPORT,
// PGUSER and PGPASSWORD_FILE (as scripts/pg/start prints them), for the desktop screenshot test.
import { readFileSync } from 'node:fs';
import pg from 'pg';
import { seedGlobeData } from './globeSeed';

const pool = new pg.Pool({
  host: process.env.PGHOST,
  port: Number(process.env.PGPORT),
  user: process.env.PGUSER ?? 'postgres',
  password: readFileSync(process.env.PGPASSWORD_FILE!, 'utf8').trim(),
  database: 'postgres',
  max: 2,
});
try {
  const { rows } = await pool.query<{ n: number }>("SELECT count(*)::int AS n FROM sample_locations WHERE label = 'Hut Point'");
  if (rows[0].n === 0) await seedGlobeData(pool);
} finally {
  await pool.end();
}
