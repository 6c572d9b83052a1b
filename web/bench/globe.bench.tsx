// Benchmark, not a test: an organisation with 500 locations and 20,000 sampling events. Each
// figure comes with a baseline measured in the same run:
// - the points query on the local database against one scan of the events' dates;
// - the points after the filters against one pass that only collects the locations' ids;
// - the summary of a location (40 events, 4,000 cast rows, 2,000 report rows) recomputed, as on
//   a new selection or a threshold change, against one pass that only adds the values up.
// Run: npm run bench:tree (this folder's benchmarks)
import { expect, test } from 'vitest';
import { visiblePoints } from '../src/globe/points';
import { pointsQuery, type PointRow } from '../src/globe/queries';
import { computeSummary, samplesOfLocation, type CastValues, type ReportValues } from '../src/globe/summary';
import { createQueryLayer } from '../src/db/query';
import { DEFAULT_FILTERS, type Filters } from '../src/state/uiStore';
import type { SampleGroupRow } from '../src/tree/types';
import { benchDatabase, figureReport, medianAsync, ms } from './support';

const LOCATIONS = 500;
const EVENTS = 20_000;

const line = figureReport();

const day = (i: number) => new Date(Date.UTC(2020, 0, 1) + (i % 1500) * 86_400_000).toISOString().slice(0, 10);
const groups: SampleGroupRow[] = Array.from(
  { length: EVENTS },
  (_, i) =>
    ({
      id: `g${i}`,
      loc_id: `l${i % LOCATIONS}`,
      collection_date: day(i),
      excluded: i % 9 === 0 ? 1 : 0,
      created_at: new Date(Date.UTC(2020, 0, 1) + i * 1000).toISOString(),
      human_readable_sample_id: `S${i}`,
    }) as SampleGroupRow,
);
const filters: Filters = { ...DEFAULT_FILTERS, startDate: '2021-01-01', endDate: '2023-06-30' };

const local = benchDatabase('globe-bench.db', async (db) => {
  const values = Array.from(
    { length: LOCATIONS },
    (_, i) => `('l${i}', 'Location ${String(i).padStart(3, '0')}', ${-80 + (i % 160)}, ${-180 + ((i * 7) % 360)}, 1, 'L${i}')`,
  );
  await db.execute(`INSERT INTO sample_locations (id, label, lat, long, is_enabled, char_id) VALUES ${values.join(',')}`);
  for (let start = 0; start < EVENTS; start += 1000) {
    const rows = groups
      .slice(start, start + 1000)
      .map((g) => `('${g.id}', '${g.created_at}', 'S', '${g.collection_date}', '${g.loc_id}', '2020-01-01', ${g.excluded}, 0)`);
    await db.execute(
      `INSERT INTO sample_group_metadata (id, created_at, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present) VALUES ${rows.join(',')}`,
    );
  }
});

test('the points query and the points after the filters', async () => {
  const { db } = local;
  const q = createQueryLayer(db);
  const query = pointsQuery(q, filters);
  const rows = (await query.execute()) as PointRow[];
  expect(rows).toHaveLength(LOCATIONS);
  const timed = await medianAsync(9, () => query.execute());
  // the least any such query does: read the events' dates once
  const scan = await medianAsync(9, () =>
    db.getAll('SELECT loc_id FROM sample_group_metadata WHERE collection_date >= ? AND collection_date <= ?', [filters.startDate, filters.endDate]),
  );
  line(
    `points query, ${LOCATIONS} locations and ${EVENTS.toLocaleString('en')} events with date bounds: ${ms(timed)}; scan of the events' dates ${ms(scan)}; ratio ${(timed / scan).toFixed(2)}`,
  );

  const points = await medianAsync(21, () => visiblePoints(rows, groups, filters));
  const onePass = await medianAsync(21, () => {
    const ids = new Set<string>();
    for (const g of groups) ids.add(g.loc_id);
    return rows.filter((r) => ids.has(r.id));
  });
  line(`points after the filters: ${ms(points)}; one pass collecting ids ${ms(onePass)}; ratio ${(points / onePass).toFixed(2)}`);
});

test('the summary of one location recomputed', async () => {
  const mine = samplesOfLocation(groups, 'l7', DEFAULT_FILTERS);
  const casts: CastValues[] = [];
  const reports: ReportValues[] = [];
  for (const [i] of mine.entries()) {
    for (let d = 0; d < 100; d++) casts.push({ depth: d * 0.1, temperature: -1 + d * 0.01, salinity: 34 + d * 0.001 });
    for (let t = 0; t < 50; t++) reports.push({ tax_name: `Species ${(i * 7 + t) % 400}`, percentage: (t * 13) % 100, rank: t % 5 ? 'species' : 'genus' });
  }
  const ammonium = Array.from({ length: mine.length }, (_, i) => ({ ammonium: 0.1 * i }));
  const summary = await medianAsync(21, () => computeSummary(casts, ammonium, reports, 25));
  const selection = await medianAsync(21, () => samplesOfLocation(groups, 'l7', DEFAULT_FILTERS));
  const baseline = await medianAsync(21, () => {
    let sum = 0;
    for (const c of casts) sum += (c.temperature ?? 0) + (c.salinity ?? 0);
    for (const r of reports) sum += r.percentage ?? 0;
    return sum;
  });
  line(
    `summary of ${mine.length} events (${casts.length} cast rows, ${reports.length} report rows): ${ms(summary)}; one adding pass ${ms(baseline)}; ratio ${(summary / baseline).toFixed(2)}`,
  );
  line(`the location's events among ${EVENTS.toLocaleString('en')}: ${ms(selection)}`);
});
