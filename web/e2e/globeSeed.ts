// Sampling events with casts, ammonium values and sequence reports for the globe and query
// builder tests, written straight into the stand-in's PostgreSQL (the change log carries them to
// the page). The three seeded locations plus one without events and one disabled.
import type pg from 'pg';

export const ROYDS = { id: '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c01', label: 'Cape Royds', lat: -77.553, long: 166.168 };
export const BIRD = { id: '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c02', label: 'Cape Bird', lat: -77.217, long: 166.433 };
export const CROZIER = { id: '3a6c1f52-0d44-4d8e-9a0e-5b0a8f1e2c03', label: 'Cape Crozier', lat: -77.461, long: 169.232 };
export const HUT_POINT = { id: '5b0f7c1e-8d5a-4c4e-9f6b-0c9d2e1f3a01', label: 'Hut Point', lat: -77.846, long: 166.641 };
export const CONTAINER = { id: '6c1a2b3d-4e5f-4a6b-8c7d-9e0f1a2b3c01', name: 'Diatom survey' };

// genus 10 > subgenus 11 > species 12; genus 20 > species 21; genus 30 > species 31
const TAXA: [number, number, string, string][] = [
  [1, 1, 'root', 'root'],
  [10, 1, 'Phaeocystis', 'genus'],
  [11, 10, 'Phaeocystis (sub)', 'subgenus'],
  [12, 11, 'Phaeocystis antarctica', 'species'],
  [20, 1, 'Fragilariopsis', 'genus'],
  [21, 20, 'Fragilariopsis cylindrus', 'species'],
  [30, 1, 'Chaetoceros', 'genus'],
  [31, 30, 'Chaetoceros neogracilis', 'species'],
];

interface Event {
  id: string;
  human: string;
  loc: string;
  date: string;
  proximity: string | null;
  excluded?: number;
  /** [tax id, percentage, reads] */
  reports?: [number, number, number][];
}

// [number (the end of its id), human-readable id, location, date, proximity, reports, excluded]
type EventRow = [number, string, string, string, string, [number, number, number][], number?];
// prettier-ignore
const EVENT_ROWS: EventRow[] = [
  [1, '2024-01-05-CRO-00-DEMO', ROYDS.id, '2024-01-05', 'Close', [[12, 40, 300], [21, 30, 100], [31, 5, 40], [10, 45, 320]]],
  [2, '2024-01-20-CRO-01-DEMO', ROYDS.id, '2024-01-20', 'Far1', [[12, 55, 500], [21, 20, 150]]],
  [3, '2024-02-10-CBI-00-DEMO', BIRD.id, '2024-02-10', 'Far2', [[21, 60, 600], [31, 26, 260]]],
  [4, '2024-01-07-CCR-00-DEMO', CROZIER.id, '2024-01-07', 'Close', [[31, 90, 900]], 1],
];

export const EVENTS: Event[] = EVENT_ROWS.map(([num, human, loc, date, proximity, reports, excluded]) => ({
  id: `e0000000-0000-4000-8000-${String(num).padStart(12, '0')}`,
  human,
  loc,
  date,
  proximity,
  reports,
  excluded,
}));

let n = 0;
const id = () => `f${String(++n).padStart(7, '0')}-0000-4000-8000-${String(n).padStart(12, '0')}`;

export async function seedGlobeData(pool: pg.Pool): Promise<void> {
  const { rows: orgs } = await pool.query<{ id: string }>('SELECT id FROM organizations LIMIT 1');
  const org = orgs[0].id;
  const { rows: users } = await pool.query<{ id: string }>("SELECT id FROM user_profiles WHERE user_role = 'researcher' LIMIT 1");
  const user = users[0].id;
  const q = (text: string, params: unknown[]) => pool.query(text, params);
  await q(`INSERT INTO sample_locations (id, label, lat, long, is_enabled, char_id) VALUES ($1, $2, $3, $4, 1, 'HUT'), ($5, 'Closed Bay', -70, 160, 0, 'CLB')`, [
    HUT_POINT.id,
    HUT_POINT.label,
    HUT_POINT.lat,
    HUT_POINT.long,
    '5b0f7c1e-8d5a-4c4e-9f6b-0c9d2e1f3a02',
  ]);
  for (const [tid, parent, name, rank] of TAXA)
    await q('INSERT INTO taxdb_pr2 (id, parent_id, tax_name, rank) VALUES ($1, $2, $3, $4)', [String(tid), parent, name, rank]);
  const folder = id();
  await q(
    `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
           VALUES ($1, $2, NULL, 'McMurdo Sound 2024', 'folder', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', 1, NULL, 1),
                  ($3, $2, NULL, $4, 'container', '2024-01-01T00:00:01.000Z', '2024-01-01T00:00:01.000Z', 1, NULL, 0)`,
    [folder, org, CONTAINER.id, CONTAINER.name],
  );
  for (const [i, e] of EVENTS.entries()) {
    const created = `2024-01-0${i + 2}T00:00:00.000Z`;
    await q(
      `INSERT INTO sample_group_metadata (id, created_at, org_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present, proximity_category)
             VALUES ($1, $2, $3, $4, $5, $6, $2, $7, 0, $8)`,
      [e.id, created, org, e.human, e.date, e.loc, e.excluded ?? 0, e.proximity],
    );
    await q(
      `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
             VALUES ($1, $2, $3, $4, 'sampleGroup', $5, $5, 1, $1, 0)`,
      [e.id, org, folder, e.human, created],
    );
    const run = id();
    await q(`INSERT INTO processed_data_improved (id, data_type, org_id, sample_id, processing_state, user_id) VALUES ($1, 'sequence', $2, $3, 'complete', $4)`, [
      run,
      org,
      e.id,
      user,
    ]);
    for (const [tax, percentage, reads] of e.reports ?? []) {
      const [, , name, rank] = TAXA.find((t) => t[0] === tax)!;
      await q(
        `INSERT INTO processed_kraken_uniq_report (id, percentage, reads, tax_reads, kmers, duplication, coverage, tax_id, rank, tax_name, processed_data_id, org_id, sample_id, e_score, user_id)
               VALUES ($1, $2, $3, $3, $3, 1.2, 0.8, $4, $5, $6, $7, $8, $9, 0, $10)`,
        [id(), percentage, reads, tax, rank, name, run, org, e.id, user],
      );
    }
  }
  // casts and ammonium at the first event of Cape Royds
  const first = EVENTS[0].id;
  const cast = id();
  const ammonia = id();
  await q(
    `INSERT INTO processed_data_improved (id, data_type, org_id, sample_id, processing_state, user_id) VALUES ($1, 'ctd', $3, $4, 'complete', $5), ($2, 'nutrient_ammonia', $3, $4, 'complete', $5)`,
    [cast, ammonia, org, first, user],
  );
  for (const [depth, temperature, salinity] of [
    [0.5, -1.5, 34.2],
    [2, -1.0, 34.4],
    [2.01, 8, 30],
    [12, 4, 31],
  ])
    await q(
      `INSERT INTO processed_ctd_rbr_data_values (id, depth, temperature, salinity, processed_data_id, org_id, sample_id, user_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)`,
      [id(), depth, temperature, salinity, cast, org, first, user],
    );
  for (const ammonium of [0.42, 1.18, 0.85])
    await q(
      `INSERT INTO processed_nutrient_ammonia_data (id, processed_data_id, org_id, sample_id, ammonia, ammonium, user_id) VALUES ($1, $2, $3, $4, 0, $5, $6)`,
      [id(), ammonia, org, first, ammonium, user],
    );
}
