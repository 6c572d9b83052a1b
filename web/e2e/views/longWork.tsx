// A test page that shows the sidebar and the data-import tiles of one sampling event over a local
// database of its own (no backend), so a browser test can put them into the states of long work:
// a sequencing run saving its rows, and an upload under way. Driven through window.statesHarness;
// ?theme=dark shows the dark theme.
import type { User } from '@supabase/supabase-js';
import { createRoot } from 'react-dom/client';
import '../../src/index.css';
import { useAuthStore } from '../../src/state/authStore';
import { getPermissionsForRole } from '../../src/state/permissions';
import { WorkerConnection } from '../../src/db/engine/workerConnection';
import { AppSchema } from '../../src/db/schema';
import { DropBoxGrid } from '../../src/import/DropBoxGrid';
import { useSaveProgressStore } from '../../src/import/saveProgressStore';
import { useUiStore } from '../../src/state/uiStore';
import { SyncDatabaseProvider } from '../../src/sync/DatabaseContext';
import { LocalReplica } from '../../src/sync/localReplica';
import type { SyncStatus } from '../../src/sync/syncStatus';
import { ThemeProvider, THEME_STORAGE_KEY, type Theme } from '../../src/theme/ThemeProvider';
import { LeftSidebar } from '../../src/tree/LeftSidebar';
import { TooltipProvider } from '../../src/ui/Tooltip';

const ORG = '11111111-1111-4111-8111-111111111111';
const USER = '22222222-2222-4222-8222-222222222222';
const EVENT = 'event-1';
const RUN = 'run-1';

const db = new LocalReplica({ schema: AppSchema, openConnection: () => WorkerConnection.open(`states-${Date.now()}.db`, 'idb-batch-atomic') });

async function seed(): Promise<void> {
  await db.execute("INSERT INTO organizations (id, name, org_short_id) VALUES (?, 'Demo Organisation', 'DEMO')", [ORG]);
  await db.execute("INSERT INTO sample_locations (id, label, lat, long, is_enabled, char_id) VALUES ('loc-cro', 'Cape Crozier', -77.46, 169.2, 1, 'CRO')");
  await db.execute(
    `INSERT INTO sample_group_metadata (id, created_at, org_id, user_id, human_readable_sample_id, collection_date, loc_id, updated_at, excluded, penguin_present)
     VALUES (?, '2026-01-05T09:00:00.000Z', ?, ?, '2026-01-05-CRO-09-DEMO', '2026-01-05', 'loc-cro', '2026-01-05T09:00:00+00:00', 0, 0)`,
    [EVENT, ORG, USER],
  );
  for (const [id, parent, type, group] of [
    ['Season 2025-26', null, 'folder', null],
    [EVENT, 'Season 2025-26', 'sampleGroup', EVENT],
  ] as const)
    await db.execute(
      `INSERT INTO file_nodes (id, org_id, parent_id, name, type, created_at, updated_at, version, sample_group_id, droppable)
       VALUES (?, ?, ?, ?, ?, '2026-01-05T09:00:00.000Z', '2026-01-05T09:00:00.000Z', 1, ?, ?)`,
      [id, ORG, parent, type === 'sampleGroup' ? '2026-01-05-CRO-09-DEMO' : id, type, group, type === 'folder' ? 1 : 0],
    );
  await db.execute(
    `INSERT INTO processed_data_improved (id, data_type, user_id, org_id, sample_id, created_at, processing_state, status_message, progress_percentage)
     VALUES (?, 'sequence', ?, ?, ?, '2026-01-05T10:00:00.000+00:00', 'saving', 'Saving sequence data to the database...', 0)`,
    [RUN, USER, ORG, EVENT],
  );
}

const harness = {
  /** The sequencing run's save has stored `stored` of `total` rows (and, given, `reads` of the run). */
  saved(stored: number, total: number, reads?: { count: number; saved: number; classified: number }) {
    useSaveProgressStore.getState().report(RUN, stored, total, reads);
  },
  /** The sync client's status, as the sync client would report it. */
  status(change: Partial<SyncStatus>) {
    (db as unknown as { setStatus(c: Partial<SyncStatus>): void }).setStatus(change);
  },
};

declare global {
  interface Window {
    statesHarness: typeof harness;
  }
}

void seed().then(() => {
  useAuthStore.setState({
    user: { id: USER, email: 'researcher@demo.brinewell.test' } as User,
    userId: USER,
    organizationId: ORG,
    role: 'researcher',
    userPermissions: getPermissionsForRole('researcher'),
    error: null,
  });
  useUiStore.setState({ selectedLeftItem: { id: EVENT, type: 'sampleGroup' } });
  createRoot(document.getElementById('root')!).render(
    <SyncDatabaseProvider database={db}>
      <ThemeProvider defaultTheme={(new URLSearchParams(location.search).get('theme') as Theme | null) ?? 'light'} storageKey={`${THEME_STORAGE_KEY}-states`}>
        <TooltipProvider>
          <div className="flex h-screen bg-background text-foreground">
            <LeftSidebar />
            <main className="flex-1 overflow-auto p-6">
              <DropBoxGrid onError={(message) => console.error(message)} />
            </main>
          </div>
        </TooltipProvider>
      </ThemeProvider>
    </SyncDatabaseProvider>,
  );
  window.statesHarness = harness;
  document.body.dataset.state = 'ready';
});
