// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { openMemoryEngine } from '../db/engine/memoryConnection';
import { AppSchema } from '../db/schema';
import { BackendConnector } from './connector';
import { SyncDatabaseProvider } from './DatabaseContext';
import { LocalReplica } from './localReplica';
import { UploadNotices } from './UploadNotices';

vi.mock('./backendConnector', () => ({ backendConnector: {} }));

const message = 'null value in column "e_score" of relation "processed_kraken_uniq_report" violates not-null constraint';

/** A request of the table interface, which may be given a header. */
const request = <T,>(answer: T) => Object.assign(Promise.resolve(answer), { setHeader: () => Promise.resolve(answer) });

/** A backend that refuses every upsert for good and holds no rows. */
const refusingClient = {
  from: () => ({
    upsert: () => request({ error: { message }, status: 400 }),
    select: () => ({ in: () => request({ data: [], error: null, status: 200 }) }),
  }),
  rpc: async () => ({ error: null, status: 200 }),
} as unknown as SupabaseClient;

let db: LocalReplica;
let n = 0;
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  db = new LocalReplica({ schema: AppSchema, openConnection: () => openMemoryEngine(`notices-${++n}.db`) });
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await db.close();
});

const reportRows = () => db.getAll('SELECT id FROM processed_kraken_uniq_report ORDER BY id');

test('a refused run stays, is shown with the reason, and is sent again or discarded at the researcher’s word', async () => {
  const connector = new BackendConnector(refusingClient);
  await db.executeBatch("INSERT INTO processed_kraken_uniq_report (id, tax_name, processed_data_id, e_score) VALUES (?, 'taxon', 'run', NULL)", [['r1'], ['r2']]);
  await connector.uploadData(db);
  render(
    <SyncDatabaseProvider database={db}>
      <UploadNotices discard={(database, id) => connector.discardRefusedUpload(database, id)} />
    </SyncDatabaseProvider>,
  );
  await waitFor(() => expect(screen.getByText('Upload refused')).toBeTruthy());
  expect(screen.getByText(message)).toBeTruthy();
  expect(screen.getByText('2 rows written to processed_kraken_uniq_report')).toBeTruthy();
  expect(await reportRows()).toEqual([{ id: 'r1' }, { id: 'r2' }]);

  fireEvent.click(screen.getByRole('button', { name: 'Send again' }));
  await waitFor(() => expect(screen.queryByText('Upload refused')).toBeNull());
  await act(() => connector.uploadData(db));
  await waitFor(() => expect(screen.getByText('Upload refused')).toBeTruthy());
  expect(await reportRows()).toHaveLength(2);

  fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
  await waitFor(() => expect(screen.queryByText('Upload refused')).toBeNull());
  expect(await reportRows()).toEqual([]);
  expect(await db.hasPendingUploads()).toBe(false);
});

test('changes taken back are shown until dismissed', async () => {
  await db.execute("INSERT INTO organizations (id, name) VALUES ('a', 'A')");
  const transaction = (await db.getNextCrudTransaction())!;
  await transaction.takeBack("The backend did not carry out these changes; the server's rows were taken back.", await transaction.entries(), []);
  render(
    <SyncDatabaseProvider database={db}>
      <UploadNotices />
    </SyncDatabaseProvider>,
  );
  await waitFor(() => expect(screen.getByText('Changes not carried out')).toBeTruthy());
  expect(screen.getByText('1 row written to organizations')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
  await waitFor(() => expect(screen.queryByText('Changes not carried out')).toBeNull());
});
