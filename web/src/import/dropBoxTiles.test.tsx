// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { useFinishedRunsStore } from './finishedRunsStore';
import { useAuthStore } from '../state/authStore';
import { useUiStore } from '../state/uiStore';
import type { HostApi } from '../platform/hostApi';
import { addNode, addSamplingEvent, ORG, pageFixture, USER, type PageFixture } from '../test/pageFixture';
import { INVALID_AMMONIA } from './AmmoniaInputDialog';
import { DropBoxGrid } from './DropBoxGrid';
import { DropBoxTile, LOCKED_TOOLTIP } from './DropBoxTile';
import { dropBoxConfigs } from './dropBoxConfigs';
import type { SampleGroupRow } from '../tree/types';
import { TooltipProvider } from '../ui/Tooltip';
import { WAITING_MESSAGE } from './processingFlows';
import { useSaveProgressStore } from './saveProgressStore';

const EVENT = 'event-1';

let page: PageFixture;
afterEach(async () => {
  cleanup();
  useSaveProgressStore.setState({ runs: {} });
  useFinishedRunsStore.setState({ ids: new Set() });
  useUiStore.setState({ selectedLeftItem: undefined });
  delete (window as { __BRINEWELL__?: HostApi }).__BRINEWELL__;
  vi.restoreAllMocks();
  await page.close();
});

/** A bridge whose commands answer from `answers` by name; every call is kept. */
function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Set<(e: { payload: unknown }) => void>();
  const invoke = async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    const answer = answers[command];
    if (!answer) throw new Error(`no answer for ${command}`);
    return answer(args);
  };
  const api: HostApi = {
    invoke,
    // a whole reply as one part, as the bridges hand over a command's reply made whole
    async invokeReplyParts(command, args = {}) {
      let whole: Uint8Array | null = new TextEncoder().encode(JSON.stringify(await invoke(command, args)));
      return {
        size: whole.length,
        next: async () => [whole, (whole = null)][0],
        cancel: async () => void (whole = null),
      };
    },
    event: {
      async listen(_name, handler) {
        listeners.add(handler as never);
        return () => listeners.delete(handler as never);
      },
    },
  };
  window.__BRINEWELL__ = api;
  return { calls, emit: (payload: unknown) => listeners.forEach((l) => l({ payload })) };
}

async function showGrid(role: string, runs: { type: string; state: string; message?: string; percentage?: number }[] = []) {
  page = await pageFixture(role);
  await addSamplingEvent(page.db, EVENT);
  for (const [i, run] of runs.entries()) {
    await page.db.execute(
      `INSERT INTO processed_data_improved (id, data_type, user_id, org_id, sample_id, created_at, processing_state, status_message, progress_percentage)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      [`run-${i}`, run.type, USER, ORG, EVENT, `2026-01-0${i + 1}T00:00:00.000Z`, run.state, run.message ?? null, run.percentage ?? null],
    );
  }
  useUiStore.setState({ selectedLeftItem: { id: EVENT, type: 'sampleGroup' } });
  const onError = vi.fn();
  render(<DropBoxGrid onError={onError} />, { wrapper: page.wrapper });
  await screen.findByRole('region', { name: 'Data import' });
  // the live queries of the tiles have answered once the faces settle
  await act(() => new Promise((r) => setTimeout(r, 50)));
  return onError;
}

const tile = (id: string) => screen.getByTestId(`dropbox-${id}`);
const face = (id: string) => tile(id).getAttribute('data-face');
const button = (id: string) => within(tile(id)).getAllByRole('button')[0] as HTMLButtonElement;

async function tooltipOf(id: string): Promise<string> {
  fireEvent.focus(button(id).parentElement!);
  const tip = await screen.findByRole('tooltip');
  const text = tip.textContent ?? '';
  fireEvent.blur(button(id).parentElement!);
  await waitFor(() => expect(screen.queryByRole('tooltip')).toBeNull());
  return text;
}

describe('the grid', () => {
  test('three tiles in order, with the file types under their labels', async () => {
    await showGrid('researcher');
    const labels = screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'));
    expect(labels).toEqual(['Nutrient Ammonia', 'CTD Data', 'Sequencing Data']);
    expect(within(tile('sequence')).getByText('.fastq, .fq, .fasta, .fa, .gz')).toBeTruthy();
    expect(within(tile('ctd')).getByText('.rsk')).toBeTruthy();
  });

  test('a folder selected shows the hint instead of tiles', async () => {
    page = await pageFixture('researcher');
    await addNode(page.db, 'folder-1');
    useUiStore.setState({ selectedLeftItem: { id: 'folder-1', type: 'folder' } });
    render(<DropBoxGrid onError={() => undefined} />, { wrapper: page.wrapper });
    await screen.findByText('Please select a sample group to view DropBoxes.');
  });
});

describe('tile faces', () => {
  type Case = [string, string, { state: string; message?: string; percentage?: number } | null, string, string, boolean];
  test.each<Case>([
    ['researcher', 'ctd', null, 'none', 'Click to select files', false],
    ['researcher', 'nutrient_ammonia', null, 'none', 'Click to input data', false],
    ['researcher', 'ctd', { state: 'initiated', message: WAITING_MESSAGE, percentage: 0 }, 'busy', WAITING_MESSAGE, false],
    ['researcher', 'ctd', { state: 'complete' }, 'done', 'Click the magnifying glass to view data', false],
    ['researcher', 'ctd', { state: 'processing', message: 'Reading cast', percentage: 40 }, 'busy', 'Reading cast', false],
    [
      'researcher',
      'sequence',
      { state: 'saving', message: 'Saving sequence data to the database...', percentage: 0 },
      'busy',
      'Saving sequence data to the database...',
      false,
    ],
    ['researcher', 'ctd', { state: 'error', message: '{"IoError":"no such file"}', percentage: 20 }, 'error', 'no such file', false],
    ['researcher', 'ctd', { state: 'error', message: 'no such file (a.rsk)', percentage: 20 }, 'error', 'no such file (a.rsk)', false],
    ['viewer', 'ctd', null, 'locked', LOCKED_TOOLTIP, true],
    ['viewer', 'ctd', { state: 'processing', percentage: 10 }, 'locked', LOCKED_TOOLTIP, true],
    ['viewer', 'ctd', { state: 'error' }, 'locked', LOCKED_TOOLTIP, true],
    ['viewer', 'ctd', { state: 'complete' }, 'done', 'Click the magnifying glass to view data', false],
  ])('%s, %s tile, run %j: face %s, tooltip %j, disabled %s', async (role, id, run, expected, tooltip, disabled) => {
    await showGrid(role, run ? [{ type: id, ...run }] : []);
    expect(face(id)).toBe(expected);
    expect(button(id).disabled).toBe(disabled);
    expect(await tooltipOf(id)).toBe(tooltip);
    expect(within(tile(id)).queryByRole('button', { name: 'View Data' }) !== null).toBe(expected === 'done');
  });

  test('the newest run governs the tile, and the ring follows the percentage live', async () => {
    await showGrid('researcher', [
      { type: 'ctd', state: 'complete' },
      { type: 'ctd', state: 'processing', message: 'Reading cast', percentage: 40 },
    ]);
    const ring = within(tile('ctd')).getByRole('progressbar');
    expect(within(ring).getByText('40%')).toBeTruthy();
    const arc = within(ring).getByTestId('progress-arc');
    const circumference = 24 * Math.PI;
    expect(Number(arc.getAttribute('stroke-dasharray'))).toBeCloseTo(circumference);
    expect(Number(arc.getAttribute('stroke-dashoffset'))).toBeCloseTo(circumference * 0.6);
    expect(arc.getAttribute('r')).toBe('12');
    expect(arc.getAttribute('stroke-linecap')).toBe('round');
    await act(() => page.db.execute("UPDATE processed_data_improved SET progress_percentage = 50 WHERE id = 'run-1'"));
    await waitFor(() => expect(within(tile('ctd')).getByText('50%')).toBeTruthy());
  });
});

describe('a long save', () => {
  const SAVING = 'Saving sequence data to the database...';

  test("the ring follows the save's share of the rows, and the reads saved so far show below it", async () => {
    await showGrid('researcher', [{ type: 'sequence', state: 'saving', message: SAVING, percentage: 0 }]);
    const ring = within(tile('sequence')).getByRole('progressbar');
    expect(within(ring).getByText('0%')).toBeTruthy();
    expect(within(ring).getByText(SAVING)).toBeTruthy();
    expect(within(ring).getByTestId('progress-activity')).toBeTruthy();
    expect(ring.getAttribute('aria-busy')).toBe('true');
    // before the first part is stored there is no count to show
    expect(within(ring).queryByText(/reads saved/)).toBeNull();
    // two rows a read and a few report rows: told in reads
    act(() => useSaveProgressStore.getState().report('run-0', 24_000, 400_009));
    expect(within(ring).getByText('about 12,000 of 200,000 reads saved')).toBeTruthy();
    expect(within(ring).getByText('6%')).toBeTruthy();
    act(() => useSaveProgressStore.getState().report('run-0', 301_000, 400_009));
    expect(within(ring).getByText('about 150,000 of 200,000 reads saved')).toBeTruthy();
    // a few hundred reads and their taxa: the reads as the researcher counted them
    act(() => useSaveProgressStore.getState().report('run-0', 605, 605));
    expect(within(ring).getByText('about 300 of 300 reads saved')).toBeTruthy();
    // another run's save says nothing on this tile
    act(() => useSaveProgressStore.getState().report('run-other', 1, 2));
    expect(within(ring).getByText('100%')).toBeTruthy();
  });

  test("with the run's read count at hand, the reads saved and then their classifications, exactly", async () => {
    await showGrid('researcher', [{ type: 'sequence', state: 'saving', message: SAVING, percentage: 0 }]);
    const ring = within(tile('sequence')).getByRole('progressbar');
    act(() => useSaveProgressStore.getState().report('run-0', 61_234, 400_009, { count: 200_000, saved: 61_234, classified: 0 }));
    expect(within(ring).getByText('61,234 of 200,000 reads saved')).toBeTruthy();
    expect(within(ring).getByText('15%')).toBeTruthy();
    act(() => useSaveProgressStore.getState().report('run-0', 300_009, 400_009, { count: 200_000, saved: 200_000, classified: 100_000 }));
    expect(within(ring).getByText('taxa of 100,000 of 200,000 reads saved')).toBeTruthy();
    expect(within(ring).getByText('75%')).toBeTruthy();
  });

  test.each([
    ['processing', 'Reading reads', 40],
    ['initiated', WAITING_MESSAGE, 0],
  ])('a run that is %s shows no moving arc and no count, even with a count left from before', async (state, message, percentage) => {
    useSaveProgressStore.getState().report('run-0', 5, 10);
    await showGrid('researcher', [{ type: 'sequence', state, message, percentage }]);
    const ring = within(tile('sequence')).getByRole('progressbar');
    expect(within(ring).queryByTestId('progress-activity')).toBeNull();
    expect(within(ring).queryByText(/reads saved/)).toBeNull();
  });

  test('a finished save shows the check mark, not its last count', async () => {
    useSaveProgressStore.getState().report('run-0', 10, 10);
    await showGrid('researcher', [{ type: 'sequence', state: 'complete', message: 'Sequence data successfully saved.', percentage: 100 }]);
    expect(face('sequence')).toBe('done');
    expect(within(tile('sequence')).queryByText(/reads saved/)).toBeNull();
  });
});

describe('what a tile keeps', () => {
  test("a failed import keeps the last complete run's magnifying glass, with the failure beside it", async () => {
    await showGrid('researcher', [
      { type: 'ctd', state: 'complete', message: 'CTD data successfully saved.', percentage: 100 },
      { type: 'ctd', state: 'error', message: 'notes.rsk is not an RSK cast: file is not a database', percentage: 10 },
    ]);
    expect(face('ctd')).toBe('error');
    expect(within(tile('ctd')).getByTestId('tile-note').textContent).toBe('notes.rsk is not an RSK cast: file is not a database');
    expect(within(tile('ctd')).getByRole('button', { name: 'View Data' })).toBeTruthy();
  });

  test('a failed first import has nothing to view', async () => {
    await showGrid('researcher', [{ type: 'ctd', state: 'error', message: 'no such file (a.rsk)' }]);
    expect(face('ctd')).toBe('error');
    expect(within(tile('ctd')).queryByRole('button', { name: 'View Data' })).toBeNull();
  });

  test('a run seen complete stays done when its row says "saving" again', async () => {
    await showGrid('researcher', [{ type: 'ctd', state: 'complete', message: 'CTD data successfully saved.', percentage: 100 }]);
    expect(face('ctd')).toBe('done');
    // the server's older state, given back while the upload catches up
    await act(() => page.db.execute(`UPDATE processed_data_improved SET processing_state = 'saving', progress_percentage = 0 WHERE id = 'run-0'`));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(face('ctd')).toBe('done');
    expect(within(tile('ctd')).getByRole('button', { name: 'View Data' })).toBeTruthy();
  });

  test('a complete run waits for upload until its changes leave the queue', async () => {
    await showGrid('researcher', [{ type: 'ctd', state: 'complete', message: 'CTD data successfully saved.', percentage: 100 }]);
    const note = () => within(tile('ctd')).getByTestId('tile-note');
    await waitFor(() => expect(note().getAttribute('data-upload')).toBe('waiting'));
    expect(note().textContent).toBe('Waiting for upload');
    await act(async () => {
      for (let next = await page.db.getNextCrudTransaction(); next; next = await page.db.getNextCrudTransaction()) await next.complete();
    });
    await waitFor(() => expect(note().getAttribute('data-upload')).toBe('uploaded'), { timeout: 3000 });
    expect(note().textContent).toBe('Uploaded');
  });
});

describe('tile clicks', () => {
  test.each([
    ['ctd', { multiple: false, directory: false, filters: [{ name: 'application/octet-stream', extensions: ['rsk'] }] }],
    ['sequence', { multiple: true, directory: false, filters: [{ name: 'text/plain', extensions: ['fastq', 'fq', 'fasta', 'fa', 'gz'] }] }],
  ])('the %s tile asks the file dialog for %j; cancelling reports nothing', async (id, options) => {
    const bridge = fakeBridge({ 'plugin:dialog|open': () => null });
    const onError = await showGrid('researcher');
    fireEvent.click(button(id));
    await waitFor(() => expect(bridge.calls).toEqual([{ command: 'plugin:dialog|open', args: { options } }]));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(onError).not.toHaveBeenCalled();
    expect(await page.rows('SELECT id FROM processed_data_improved')).toEqual([]);
  });

  test.each([
    ['an empty choice', () => [], false, 'No files were selected.'],
    ['no organisation row', () => '/casts/a.rsk', true, 'No organization found for user.'],
  ])('%s reports its text', async (_, picked, dropOrganisation, message) => {
    const bridge = fakeBridge({ 'plugin:dialog|open': picked });
    const onError = await showGrid('researcher');
    if (dropOrganisation) await act(() => page.db.execute('DELETE FROM organizations'));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    fireEvent.click(button('ctd'));
    await waitFor(() => expect(onError).toHaveBeenCalledWith(message));
    expect(bridge.calls.map((c) => c.command)).toEqual(['plugin:dialog|open']);
  });

  test("a click before the grid has read the organisation's row goes on with the row the database holds", async () => {
    const bridge = fakeBridge({ 'plugin:dialog|open': () => '/casts/a.rsk', handle_ctd_data: () => new Promise(() => undefined) });
    const onError = await showGrid('researcher');
    cleanup();
    // the tile alone, as the grid shows it while its query of the organisation is still out
    const sampleGroup = (await page.rows<SampleGroupRow>('SELECT * FROM sample_group_metadata WHERE id = ?', [EVENT]))[0];
    render(
      <TooltipProvider>
        <DropBoxTile
          configItem={dropBoxConfigs.find((c) => c.id === 'ctd')!}
          sampleGroup={sampleGroup}
          organization={undefined}
          isLocked={false}
          onError={onError}
        />
      </TooltipProvider>,
      { wrapper: page.wrapper },
    );
    fireEvent.click(button('ctd'));
    await waitFor(() => expect(bridge.calls.map((c) => c.command)).toEqual(['plugin:dialog|open', 'handle_ctd_data']));
    expect(onError).not.toHaveBeenCalled();
  });

  test('a locked tile with data reports "DropBox is locked." and still opens its view', async () => {
    const onError = await showGrid('viewer', [{ type: 'ctd', state: 'complete' }]);
    await page.db.execute(
      `INSERT INTO processed_ctd_rbr_data_values (id, timestamp, depth, processed_data_id, user_id, org_id, sample_id)
       VALUES ('c1', '1', 1.5, 'run-0', ?, ?, ?), ('c2', '2', 2.5, 'run-0', ?, ?, ?)`,
      [USER, ORG, EVENT, USER, ORG, EVENT],
    );
    fireEvent.click(button('ctd'));
    expect(onError).toHaveBeenCalledWith('DropBox is locked.');
    fireEvent.click(within(tile('ctd')).getByRole('button', { name: 'View Data' }));
    const dialog = await screen.findByRole('dialog', { name: 'CTD Data' });
    expect(within(dialog).getByRole('checkbox', { name: 'Depth (N/A)' })).toBeTruthy();
  });

  test('the check mark waits for the run to be complete: a run still waiting for the host shows its ring', async () => {
    let answer!: (reply: unknown) => void;
    fakeBridge({ 'plugin:dialog|open': () => '/casts/a.rsk', handle_ctd_data: () => new Promise((resolve) => (answer = resolve)) });
    await showGrid('researcher');
    fireEvent.click(button('ctd'));
    await waitFor(() => expect(answer).toBeTypeOf('function'));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(await page.rows('SELECT processing_state FROM processed_data_improved')).toEqual([{ processing_state: 'initiated' }]);
    expect(face('ctd')).toBe('busy');
    expect(within(tile('ctd')).getByText(WAITING_MESSAGE)).toBeTruthy();
    expect(within(tile('ctd')).queryByRole('button', { name: 'View Data' })).toBeNull();
    answer({
      status: 'Success',
      report: { raw_data: [{ id: 'r1', tstamp: 5, depth: 1 }], processed_data: [{ id: 'p1', tstamp: 5, depth: 1 }] },
    });
    await waitFor(() => expect(face('ctd')).toBe('done'));
  });

  test('a CTD import runs through the bridge to the check mark; a failed one shows its text and the error face', async () => {
    let reply: (args: Record<string, unknown>) => unknown = (args) => ({
      status: 'Success',
      report: {
        raw_data: [{ id: 'r1', tstamp: 5, depth: 1, raw_data_id: args.raw_data_id, sample_id: EVENT, org_id: ORG, user_id: USER }],
        processed_data: [{ id: 'p1', tstamp: 5, depth: 1, processed_data_id: args.processed_data_id, sample_id: EVENT, org_id: ORG, user_id: USER }],
      },
    });
    const bridge = fakeBridge({ 'plugin:dialog|open': () => '/casts/a.rsk', handle_ctd_data: (args) => reply(args) });
    const onError = await showGrid('researcher');
    fireEvent.click(button('ctd'));
    await waitFor(() => expect(face('ctd')).toBe('done'));
    expect(await page.rows('SELECT processing_state FROM processed_data_improved')).toEqual([{ processing_state: 'complete' }]);
    expect(bridge.calls.find((c) => c.command === 'handle_ctd_data')?.args.file_paths).toEqual(['/casts/a.rsk']);

    fireEvent.click(within(tile('ctd')).getByRole('button', { name: 'View Data' }));
    expect(within(await screen.findByRole('dialog', { name: 'CTD Data' })).getByRole('checkbox', { name: 'Depth (N/A)' })).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    reply = () => {
      throw { DataError: 'Cast file holds no data' };
    };
    fireEvent.click(button('ctd'));
    await waitFor(() => expect(onError).toHaveBeenCalledWith('Cast file holds no data (a.rsk)'));
    await waitFor(() => expect(face('ctd')).toBe('error'));
    expect(await tooltipOf('ctd')).toBe('Cast file holds no data (a.rsk)');
    // the error face starts a new run
    fireEvent.click(button('ctd'));
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === 'handle_ctd_data')).toHaveLength(3));
  });
});

describe('a change of sample', () => {
  const OTHER = 'event-2';

  /** Two sampling events; the first is selected and its tiles have answered. */
  async function twoEvents(runs: { sample: string; type: string; id: string }[]) {
    page = await pageFixture('researcher');
    await addSamplingEvent(page.db, EVENT, { humanId: '2026-01-05-CRO-00-DEMO' });
    await addSamplingEvent(page.db, OTHER, { humanId: '2026-01-05-CRO-01-DEMO' });
    for (const [i, run] of runs.entries()) {
      await page.db.execute(
        `INSERT INTO processed_data_improved (id, data_type, user_id, org_id, sample_id, created_at, processing_state, status_message, progress_percentage)
         VALUES (?, ?, ?, ?, ?, ?, 'complete', 'done', 100)`,
        [run.id, run.type, USER, ORG, run.sample, `2026-01-0${i + 1}T00:00:00.000Z`],
      );
    }
    useUiStore.setState({ selectedLeftItem: { id: EVENT, type: 'sampleGroup' } });
    render(<DropBoxGrid onError={() => undefined} />, { wrapper: page.wrapper });
    await screen.findByRole('region', { name: 'Data import' });
    await act(() => new Promise((r) => setTimeout(r, 50)));
  }

  const select = (id: string) => act(() => useUiStore.setState({ selectedLeftItem: { id, type: 'sampleGroup' } }));

  test("the magnifying glass clicked at once after a change of sample opens the new sample's own cast, either way", async () => {
    await twoEvents([
      { sample: EVENT, type: 'ctd', id: 'cast-a' },
      { sample: OTHER, type: 'ctd', id: 'cast-b' },
    ]);
    await page.db.execute(
      `INSERT INTO processed_ctd_rbr_data_values (id, timestamp, depth, temperature, salinity, processed_data_id, user_id, org_id, sample_id) VALUES
       ('a1', '1', 1.5, 2.5, NULL, 'cast-a', ?, ?, ?), ('b1', '1', 1.5, NULL, 34.1, 'cast-b', ?, ?, ?)`,
      [USER, ORG, EVENT, USER, ORG, OTHER],
    );
    // The tiles' reading of their newest run takes as long as it can in the real page's worker.
    const getAll = page.db.getAll.bind(page.db);
    vi.spyOn(page.db, 'getAll').mockImplementation(async (sql, params) => {
      if (sql.includes('processed_data_improved')) await new Promise((r) => setTimeout(r, 150));
      return getAll(sql, params);
    });
    for (const [sample, own, other] of [
      [OTHER, /^Salinity/, /^Temperature/],
      [EVENT, /^Temperature/, /^Salinity/],
    ] as const) {
      await select(sample);
      // no waiting for the tile to settle: the first magnifying glass there is, is clicked
      fireEvent.click(await within(tile('ctd')).findByRole('button', { name: 'View Data' }));
      const dialog = await screen.findByRole('dialog', { name: 'CTD Data' });
      expect(within(dialog).getByRole('checkbox', { name: own })).toBeTruthy();
      expect(within(dialog).queryByRole('checkbox', { name: other })).toBeNull();
      fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    }
  });

  test('"No data available" of one sample\'s sequencing run stays with that sample', async () => {
    await twoEvents([{ sample: EVENT, type: 'sequence', id: 'reads-a' }]);
    fireEvent.click(within(tile('sequence')).getByRole('button', { name: 'View Data' }));
    await within(tile('sequence')).findByText('No data available');
    await select(OTHER);
    await waitFor(() => expect(face('sequence')).toBe('none'));
    expect(screen.queryByText('No data available')).toBeNull();
  });
});

test('a sequencing file without reads gets no check mark: the toast and the tooltip say so', async () => {
  fakeBridge({
    'plugin:dialog|open': () => ['/runs/empty.fastq'],
    handle_sequence_data: () => ({ status: 'Success', report: { raw_sequences: [], processed_kraken_uniq_report: [], processed_kraken_uniq_stdout: [] } }),
  });
  const onError = await showGrid('researcher');
  fireEvent.click(button('sequence'));
  await waitFor(() => expect(onError).toHaveBeenCalledWith('The file holds no reads (empty.fastq)'));
  await waitFor(() => expect(face('sequence')).toBe('error'));
  expect(await tooltipOf('sequence')).toBe('The file holds no reads (empty.fastq)');
});

describe('the ammonia form', () => {
  test('abc and -1 raise the alert and keep the form; 0 is stored and closes it', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    await showGrid('researcher');
    fireEvent.click(button('nutrient_ammonia'));
    const dialog = await screen.findByRole('dialog', { name: 'Nutrient Ammonia' });
    expect(within(dialog).getByText('Please enter your measured ammonia concentration in mg/L:')).toBeTruthy();
    const input = within(dialog).getByLabelText('Ammonia (mg/L)');
    for (const typed of ['abc', '-1', '']) {
      fireEvent.change(input, { target: { value: typed } });
      fireEvent.click(within(dialog).getByRole('button', { name: 'Submit' }));
      expect(alert).toHaveBeenLastCalledWith(INVALID_AMMONIA);
    }
    expect(alert).toHaveBeenCalledTimes(3);
    expect(screen.getByRole('dialog', { name: 'Nutrient Ammonia' })).toBeTruthy();
    fireEvent.change(input, { target: { value: '0' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Submit' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(await page.rows('SELECT ammonia, ammonium FROM processed_nutrient_ammonia_data')).toEqual([{ ammonia: 0, ammonium: 0 }]);
    await waitFor(() => expect(face('nutrient_ammonia')).toBe('done'));
    expect(alert).toHaveBeenCalledTimes(3);
  });

  test('a good submit closes the form empty: the next opening does not offer the stored value again', async () => {
    await showGrid('researcher');
    fireEvent.click(button('nutrient_ammonia'));
    let dialog = await screen.findByRole('dialog', { name: 'Nutrient Ammonia' });
    fireEvent.change(within(dialog).getByLabelText('Ammonia (mg/L)'), { target: { value: '0.52' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Submit' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(await page.rows('SELECT ammonia FROM processed_nutrient_ammonia_data')).toEqual([{ ammonia: 0.52 }]);
    await waitFor(() => expect(face('nutrient_ammonia')).toBe('done'));
    fireEvent.click(button('nutrient_ammonia'));
    dialog = await screen.findByRole('dialog', { name: 'Nutrient Ammonia' });
    expect((within(dialog).getByLabelText('Ammonia (mg/L)') as HTMLInputElement).value).toBe('');
  });

  test('cancel empties the input; a failed save reports its text and keeps the form', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const onError = await showGrid('researcher');
    fireEvent.click(button('nutrient_ammonia'));
    let dialog = await screen.findByRole('dialog', { name: 'Nutrient Ammonia' });
    fireEvent.change(within(dialog).getByLabelText('Ammonia (mg/L)'), { target: { value: '3' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click(button('nutrient_ammonia'));
    dialog = await screen.findByRole('dialog', { name: 'Nutrient Ammonia' });
    const input = within(dialog).getByLabelText('Ammonia (mg/L)') as HTMLInputElement;
    expect(input.value).toBe('');

    act(() => useAuthStore.setState({ userId: null }));
    fireEvent.change(input, { target: { value: '1.5' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Submit' }));
    await waitFor(() => expect(onError).toHaveBeenCalledWith('Failed to process ammonia data'));
    expect(error.mock.calls.some((c) => c[0] === 'Failed to process ammonia data:')).toBe(true);
    expect(screen.getByRole('dialog', { name: 'Nutrient Ammonia' })).toBeTruthy();
  });
});
