// The upload notices as the main layout shows them, over the test page's database, in the
// application's own styles.
import { createRoot } from 'react-dom/client';
import '../../src/index.css';
import { SyncDatabaseProvider } from '../../src/sync/DatabaseContext';
import type { LocalReplica } from '../../src/sync/localReplica';
import { UploadNotices } from '../../src/sync/UploadNotices';

export function showNotices(database: LocalReplica): void {
  const container = document.createElement('div');
  document.body.append(container);
  createRoot(container).render(
    <SyncDatabaseProvider database={database}>
      <UploadNotices />
    </SyncDatabaseProvider>,
  );
}
