// A signed-in page for component tests: a local database in memory with an organisation, its
// locations and a census row, and the auth store filled for a role.
import type { User } from '@supabase/supabase-js';
import { cleanup } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach } from 'vitest';
import { useAuthStore } from '../state/authStore';
import { getPermissionsForRole } from '../state/permissions';
import { openMemoryEngine } from '../db/engine/memoryConnection';
import { AppSchema } from '../db/schema';
import { SyncDatabaseProvider } from '../sync/DatabaseContext';
import { LocalReplica } from '../sync/localReplica';

export const ORG = '11111111-1111-4111-8111-111111111111';
export const USER = '22222222-2222-4222-8222-222222222222';
export const CAPE = { id: 'loc-cape', char_id: 'CRO', label: 'Cape Royds' };

let counter = 0;

export interface PageFixture {
  db: LocalReplica;
  wrapper(props: { children: ReactNode }): JSX.Element;
  rows<T = Record<string, unknown>>(sql: string, params?: (string | number | null)[]): Promise<T[]>;
  close(): Promise<void>;
}

export async function pageFixture(role: string = 'researcher'): Promise<PageFixture> {
  const db = new LocalReplica({ schema: AppSchema, openConnection: () => openMemoryEngine(`page-${++counter}.db`) });
  await db.execute("INSERT INTO organizations (id, name, org_short_id) VALUES (?, 'Demo', 'DEMO')", [ORG]);
  await db.execute(
    `INSERT INTO external_database_penguin_data (id, penguin_count, day, month, year, common_name, count_type)
     VALUES ('7', 120, NULL, NULL, 2019, 'Adelie penguin', 'nests'), ('8', 0, 1, 2, 2020, 'Emperor penguin', 'adults')`,
  );
  await db.execute(
    `INSERT INTO sample_locations (id, label, lat, long, is_enabled, char_id, external_penguin_data_id) VALUES
     (?, ?, -77.5, 166.1, 1, ?, 7), ('loc-bird', 'Cape Bird', -77.2, 166.4, 1, 'CBI', 8), ('loc-off', 'Closed Bay', -70, 160, 0, 'CLB', NULL)`,
    [CAPE.id, CAPE.label, CAPE.char_id],
  );
  useAuthStore.setState({
    user: { id: USER, email: 'r@example.test' } as User,
    userId: USER,
    organizationId: ORG,
    role,
    userPermissions: getPermissionsForRole(role),
    error: null,
  });
  return {
    db,
    wrapper: ({ children }) => <SyncDatabaseProvider database={db}>{children}</SyncDatabaseProvider>,
    rows: (sql, params = []) => db.getAll(sql, params),
    async close() {
      useAuthStore.setState({ user: null, userId: null, organizationId: null, role: null, userPermissions: null });
      await db.close();
    },
  };
}

/**
 * A new page for each test of the file or block, handed to `use`; after the test its components
 * are unmounted and the page is closed.
 */
export function pageForEachTest(use: (page: PageFixture) => void): void {
  let page: PageFixture;
  beforeEach(async () => {
    page = await pageFixture();
    use(page);
  });
  afterEach(async () => {
    cleanup();
    await page.close();
  });
}

/** A sampling event with both of its rows. */
export async function addSamplingEvent(
  db: LocalReplica,
  id: string,
  fields: { humanId?: string; parent?: string | null; created?: string; locId?: string; lat?: number | null; time?: string | null; excluded?: number } = {},
) {
  const created = fields.created ?? `2026-01-01T00:00:0${counter++ % 10}.000Z`;
  await db.execute(
    `INSERT INTO sample_group_metadata (id, created_at, org_id, user_id, human_readable_sample_id, collection_date,
       collection_datetime_utc, loc_id, latitude_recorded, updated_at, excluded, penguin_present)
     VALUES (?, ?, ?, ?, ?, '2026-01-05', ?, ?, ?, '2026-01-01T00:00:00+00:00', ?, 0)`,
    [id, created, ORG, USER, fields.humanId ?? `2026-01-05-CRO-00-DEMO`, fields.time ?? null, fields.locId ?? CAPE.id, fields.lat ?? null, fields.excluded ?? 0],
  );
  await addNode(db, id, { parent: fields.parent ?? null, type: 'sampleGroup', sampleGroup: id, created });
}

export async function addNode(db: LocalReplica, id: string, fields: { parent?: string | null; type?: string; sampleGroup?: string | null; created?: string } = {}) {
  await db.execute(
    `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
     VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)`,
    [
      id,
      ORG,
      fields.parent ?? null,
      id,
      fields.type ?? 'folder',
      fields.created ?? '2026-01-01T00:00:00.000Z',
      '2026-01-01T00:00:00.000Z',
      fields.sampleGroup ?? null,
      (fields.type ?? 'folder') === 'folder' ? 1 : 0,
    ],
  );
}
