// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { useUiStore } from '../state/uiStore';
import { addSamplingEvent, pageFixture, type PageFixture } from '../test/pageFixture';
import { censusNote } from './censusNote';
import { coordinateError, coordinateValue, collectionTimeOf, penguinCountOf } from './fieldRules';
import { useSaveActivityStore } from '../state/saveActivityStore';
import { SampleMetadataCard } from './SampleMetadataCard';

describe('coordinate rules', () => {
  test.each([
    ['latitude', '91', 'Invalid latitude. Must be between -90 and 90.'],
    ['latitude', '-90', ''],
    ['latitude', '90', ''],
    ['latitude', '-90.0001', 'Invalid latitude. Must be between -90 and 90.'],
    ['latitude', '', ''],
    ['latitude', '12abc', ''],
    ['latitude', 'abc', 'Invalid latitude. Must be between -90 and 90.'],
    ['longitude', '180', ''],
    ['longitude', '-180.5', 'Invalid longitude. Must be between -180 and 180.'],
  ] as const)('%s %j gives %j', (kind, value, error) => {
    expect(coordinateError(kind, value)).toBe(error);
  });

  test.each([
    ['', null],
    ['12abc', 12],
    ['-45.25', -45.25],
  ])('%j writes %j', (value, written) => {
    expect(coordinateValue(value)).toBe(written);
  });

  test.each([
    [null, ''],
    ['2026-01-05T07:05:09Z', '07:05:09'],
    ['2026-01-05T09:05:09+02:00', '07:05:09'],
    ['not a time', ''],
  ])('a stored time %j shows as %j', (stored, shown) => {
    expect(collectionTimeOf(stored)).toBe(shown);
  });

  test.each([
    ['', null],
    ['12', 12],
    ['7.9', 7],
  ])('a typed penguin count %j is %j', (typed, count) => {
    expect(penguinCountOf(typed)).toBe(count);
  });
});

describe('census note', () => {
  const location = (ref: number | null) => ({ external_penguin_data_id: ref }) as never;
  const census = (fields: object) =>
    [{ id: '7', penguin_count: 120, day: 5, month: 12, year: 2019, common_name: 'Adelie penguin', count_type: 'nests', ...fields }] as never;
  test.each([
    ['a full census', location(7), census({}), 'Oceanities recorded 120 Adelie penguin nests on 5/12/2019.'],
    ['no day and month', location(7), census({ day: null, month: null }), 'Oceanities recorded 120 Adelie penguin nests on DD/MM/2019.'],
    ['no penguins counted', location(7), census({ penguin_count: 0 }), null],
    ['no census for the location', location(null), census({}), null],
    ['a census id that is not there', location(9), census({}), null],
  ])('%s', (_, loc, rows, text) => {
    expect(censusNote(loc, rows)).toBe(text);
  });
});

describe('the card', () => {
  let page: PageFixture;
  afterEach(async () => {
    cleanup();
    useUiStore.setState({ selectedLeftItem: undefined });
    vi.restoreAllMocks();
    await page.close();
  });

  async function showCard(role: string, fields: Parameters<typeof addSamplingEvent>[2] = {}) {
    page = await pageFixture(role);
    await addSamplingEvent(page.db, 'event', { lat: -77.5, time: '2026-01-05T10:20:30.000Z', ...fields });
    useUiStore.setState({ selectedLeftItem: { id: 'event', type: 'sampleGroup' } });
    render(<SampleMetadataCard />, { wrapper: page.wrapper });
    await screen.findByText('Sample Group UUID: event');
  }
  const stored = async (column: string) => (await page.rows(`SELECT ${column} AS v FROM sample_group_metadata`))[0].v;
  const latitude = () => screen.getByLabelText('Latitude:') as HTMLInputElement;

  test('a viewer sees every field disabled, the time picker included', async () => {
    await showCard('viewer');
    const controls = ['Time (UTC):', 'Open time picker', 'Notes:', 'Proximity:', 'Latitude:', 'Longitude:', 'Penguin Count:', 'Penguins Present:', 'Excluded:'];
    for (const name of controls) expect((screen.getByLabelText(name) as HTMLInputElement).disabled, name).toBe(true);
    fireEvent.blur(latitude());
    fireEvent.blur(screen.getByLabelText('Notes:'));
    expect(await stored('notes')).toBeNull();
  });

  test('the read-only lines, with the census note and its DD and MM', async () => {
    await showCard('researcher');
    expect(screen.getByText('2026-01-05-CRO-00-DEMO', { selector: 'h2' })).toBeTruthy();
    expect(screen.getByText('Cape Royds')).toBeTruthy();
    expect((screen.getByLabelText('Time (UTC):') as HTMLInputElement).value).toBe('10:20:30');
    expect(screen.getByRole('note').querySelector('span')?.textContent).toBe('Oceanities recorded 120 Adelie penguin nests on DD/MM/2019.');
    expect(screen.getByRole('img', { name: 'Penguin Icon' })).toBeTruthy();
  });

  test.each([
    ['a census row with no penguins', 'loc-bird', 'Cape Bird'],
    ['a disabled location', 'loc-off', 'Unknown Location'],
  ])('%s: no census note, location %s', async (_, locId, label) => {
    await showCard('researcher', { locId });
    expect(screen.getByText(label)).toBeTruthy();
    expect(screen.queryByRole('note')).toBeNull();
  });

  test('latitude 91 is refused and the stored value restored; -90 and 90 are written; empty writes null', async () => {
    await showCard('researcher');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fireEvent.change(latitude(), { target: { value: '91' } });
    expect(screen.getByText('Invalid latitude. Must be between -90 and 90.')).toBeTruthy();
    fireEvent.blur(latitude());
    await waitFor(() => expect(latitude().value).toBe('-77.5'));
    expect(screen.queryByText(/Invalid latitude/)).toBeNull();
    expect(await stored('latitude_recorded')).toBe(-77.5);

    for (const value of ['-90', '90']) {
      fireEvent.change(latitude(), { target: { value } });
      expect(screen.queryByText(/Invalid latitude/)).toBeNull();
      fireEvent.blur(latitude());
      await waitFor(async () => expect(await stored('latitude_recorded')).toBe(Number(value)));
    }
    fireEvent.change(latitude(), { target: { value: '' } });
    fireEvent.blur(latitude());
    await waitFor(async () => expect(await stored('latitude_recorded')).toBeNull());
    expect(error).not.toHaveBeenCalled();
  });

  test('a write landing from one field keeps what is being typed in the next', async () => {
    await showCard('researcher');
    const longitude = screen.getByLabelText('Longitude:') as HTMLInputElement;
    const notes = screen.getByLabelText('Notes:') as HTMLTextAreaElement;
    fireEvent.change(latitude(), { target: { value: '10' } });
    fireEvent.blur(latitude());
    fireEvent.change(longitude, { target: { value: '20' } });
    fireEvent.change(notes, { target: { value: 'half typed' } });
    await waitFor(async () => expect(await stored('latitude_recorded')).toBe(10));
    await waitFor(() => expect(latitude().value).toBe('10'));
    expect(longitude.value).toBe('20');
    expect(notes.value).toBe('half typed');
  });

  test('"7:5" writes the collection date at 07:05:00.000 UTC; an emptied time writes nothing and shows the stored one', async () => {
    await showCard('researcher');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const time = screen.getByLabelText('Time (UTC):') as HTMLInputElement;
    fireEvent.change(time, { target: { value: '7:5' } });
    fireEvent.keyDown(time, { key: 'Enter' });
    await waitFor(async () => expect(await stored('collection_datetime_utc')).toBe('2026-01-05T07:05:00.000Z'));
    await waitFor(() => expect(time.value).toBe('07:05:00'));

    fireEvent.change(time, { target: { value: '' } });
    fireEvent.blur(time);
    await waitFor(() => expect(time.value).toBe('07:05:00'));
    expect(await stored('collection_datetime_utc')).toBe('2026-01-05T07:05:00.000Z');
    expect(error.mock.calls[0]?.[0]).toBe('Error updating collection time:');
  });

  test('notes and the penguin count are written when left; a change in the database shows on the open card', async () => {
    await showCard('researcher');
    const notes = screen.getByLabelText('Notes:') as HTMLTextAreaElement;
    fireEvent.change(notes, { target: { value: 'Sea ice at the shore' } });
    expect(await stored('notes')).toBeNull(); // typing alone writes nothing
    fireEvent.blur(notes);
    await waitFor(async () => expect(await stored('notes')).toBe('Sea ice at the shore'));

    const count = screen.getByLabelText('Penguin Count:') as HTMLInputElement;
    fireEvent.change(count, { target: { value: '42' } });
    fireEvent.blur(count);
    await waitFor(async () => expect(await stored('penguin_count')).toBe(42));

    await act(() => page.db.execute("UPDATE sample_group_metadata SET notes = 'from elsewhere', latitude_recorded = 12.5"));
    await waitFor(() => expect(notes.value).toBe('from elsewhere'));
    await waitFor(() => expect(latitude().value).toBe('12.5'));
  });

  test('a field whose write waits long while an import saves says that it waits, until it is stored', async () => {
    await showCard('researcher');
    // a long write holds the database's turn, as a large save does
    let release: (() => void) | undefined;
    const holding = page.db.writeTransaction(() => new Promise<void>((done) => (release = done)));
    await waitFor(() => expect(release).toBeDefined());
    useSaveActivityStore.getState().began('run');
    try {
      const notes = screen.getByLabelText('Notes:') as HTMLTextAreaElement;
      fireEvent.change(notes, { target: { value: 'Written after the save' } });
      fireEvent.blur(notes);
      expect((await screen.findByRole('status', undefined, { timeout: 5000 })).textContent).toBe(
        'An import is being saved: your change is stored as soon as it is.',
      );
      expect(notes.value).toBe('Written after the save');
      release!();
      await holding;
      await waitFor(async () => expect(await stored('notes')).toBe('Written after the save'));
      await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    } finally {
      useSaveActivityStore.getState().ended('run');
      release?.();
    }
  });
});
