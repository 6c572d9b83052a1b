// @vitest-environment happy-dom
import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { addNode, addSamplingEvent, pageForEachTest, type PageFixture } from '../test/pageFixture';
import { CreationCancelled, useFileTree } from './useFileTree';

let page: PageFixture;
pageForEachTest((opened) => (page = opened));

async function tree() {
  const hook = renderHook(() => useFileTree(), { wrapper: page.wrapper });
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  return hook;
}

describe('deleting', () => {
  test('a folder goes with its subfolders, containers and events with their sample groups; runs stay', async () => {
    await addNode(page.db, 'top');
    await addNode(page.db, 'sub', { parent: 'top' });
    await addNode(page.db, 'box', { parent: 'sub', type: 'container' });
    await addSamplingEvent(page.db, 'deep', { parent: 'sub' });
    await addSamplingEvent(page.db, 'near', { parent: 'top', humanId: '2026-01-05-CRO-01-DEMO' });
    await addSamplingEvent(page.db, 'outside', { humanId: '2026-01-05-CRO-02-DEMO' });
    await page.db.execute(
      `INSERT INTO processed_data_improved (id, data_type, user_id, org_id, sample_id, created_at, processing_state)
       VALUES ('run', 'ctd', 'u', 'o', 'deep', '2026-01-02T00:00:00Z', 'complete')`,
    );
    const { result } = await tree();
    await act(() => result.current.deleteNode('top'));

    expect(await page.rows('SELECT id FROM file_nodes')).toEqual([{ id: 'outside' }]);
    expect(await page.rows('SELECT id FROM sample_group_metadata')).toEqual([{ id: 'outside' }]);
    expect(await page.rows('SELECT sample_id FROM processed_data_improved')).toEqual([{ sample_id: 'deep' }]);
    await waitFor(() => expect(result.current.fileTree.map((n) => n.id)).toEqual(['outside']));
    // an unknown id deletes nothing
    await act(() => result.current.deleteNode('nothing'));
    expect(await page.rows('SELECT id FROM file_nodes')).toHaveLength(1);
  });
});

describe('sample group updates', () => {
  test('set exactly the given columns and nothing else, updated_at included', async () => {
    await addSamplingEvent(page.db, 'event');
    const before = (await page.rows('SELECT * FROM sample_group_metadata'))[0];
    const { result } = await tree();
    await act(() => result.current.updateSampleGroup('event', { notes: 'ice', latitude_recorded: null }));
    const after = (await page.rows('SELECT * FROM sample_group_metadata'))[0];
    expect(after).toEqual({ ...before, notes: 'ice', latitude_recorded: null });
  });

  test('a change set with no value is refused and writes nothing', async () => {
    await addSamplingEvent(page.db, 'event', { time: '2026-01-05T10:00:00.000Z' });
    const { result } = await tree();
    await expect(result.current.updateSampleGroup('event', { collection_datetime_utc: undefined })).rejects.toThrow();
    expect(await page.rows('SELECT collection_datetime_utc FROM sample_group_metadata')).toEqual([{ collection_datetime_utc: '2026-01-05T10:00:00.000Z' }]);
  });
});

test('the tree, the sample groups and the enabled locations follow the tables', async () => {
  const { result } = await tree();
  expect(result.current.fileTree).toEqual([]);
  expect(result.current.locations.map((l) => l.char_id).sort()).toEqual(['CBI', 'CRO']);
  await act(async () => {
    await addNode(page.db, 'folder');
    await addSamplingEvent(page.db, 'event', { parent: 'folder', excluded: 1 });
  });
  await waitFor(() => expect(result.current.fileTree[0]?.children[0]).toMatchObject({ id: 'event', excluded: true, penguin_present: false }));
  expect(result.current.sampleGroups.get('event')?.human_readable_sample_id).toBe('2026-01-05-CRO-00-DEMO');
  expect(result.current.getLocationById('loc-off')).toBeNull();
});

describe('creating a sampling event', () => {
  const event = (id: string) => ({
    id,
    human_readable_sample_id: `2026-01-05-CRO-0${id.length}-DEMO`,
    loc_id: 'loc',
    collection_date: '2026-01-05',
    org_id: 'org',
    excluded: 0,
    penguin_present: 0,
    created_at: '2026-01-05T00:00:00Z',
    updated_at: '2026-01-05T00:00:00Z',
  });
  const node = (id: string) => ({
    id,
    org_id: 'org',
    parent_id: null,
    name: id,
    type: 'sampleGroup',
    sample_group_id: id,
    droppable: false,
    version: 1,
    created_at: '2026-01-05T00:00:00Z',
    updated_at: '2026-01-05T00:00:00Z',
  });

  test('the event and its node are written together; one taken back while it waited for its turn writes nothing', async () => {
    const { result } = await tree();
    await act(() => result.current.createSampleGroup(event('kept'), node('kept')));
    expect(await page.rows('SELECT id FROM sample_group_metadata')).toEqual([{ id: 'kept' }]);
    expect(await page.rows('SELECT id, droppable FROM file_nodes')).toEqual([{ id: 'kept', droppable: 0 }]);

    // a long write holds the database's turn, as a large save does
    let release: (() => void) | undefined;
    const holding = page.db.writeTransaction(() => new Promise<void>((done) => (release = done)));
    let cancelled = false;
    const waiting = result.current.createSampleGroup(event('gone'), node('gone'), () => cancelled);
    const outcome = waiting.then(
      () => 'written',
      (failure: unknown) => (failure instanceof CreationCancelled ? 'cancelled' : String(failure)),
    );
    cancelled = true;
    await waitFor(() => expect(release).toBeDefined());
    release!();
    await holding;
    expect(await outcome).toBe('cancelled');
    expect(await page.rows('SELECT id FROM sample_group_metadata')).toEqual([{ id: 'kept' }]);
    expect(await page.rows('SELECT id FROM file_nodes')).toEqual([{ id: 'kept' }]);
  });
});
