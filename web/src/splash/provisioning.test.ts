// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { startProvisioning } from './provisioning';
import { FakeHost, deferred, loadSplashPage } from '../test/splashPage';

const NAMES = ['database.kdb.gz', 'database.kdb.counts.gz', 'database.idx.gz', 'taxDB.gz'];

function statusOf(name: string): string | null | undefined {
  return document.getElementById('status-' + name.replaceAll('.', '-'))?.textContent;
}

function barOf(name: string): number | undefined {
  return (document.getElementById('progress-' + name.replaceAll('.', '-')) as HTMLProgressElement | null)?.value;
}

// The failure notice as shown: its message and its line about the connection; null while hidden.
function notice(): { message: string | null | undefined; offline: string | null } | null {
  const element = document.getElementById('provisioning-failure');
  if (!element || element.hidden) return null;
  const offline = document.getElementById('failure-offline');
  return {
    message: document.getElementById('failure-message')?.textContent,
    offline: offline && !offline.hidden ? (offline.textContent ?? '').replace(/\s+/g, ' ').trim() : null,
  };
}

function rowTexts(): string[] {
  return NAMES.map((name) => `${statusOf(name)} @ ${barOf(name)}`);
}

let host: FakeHost;
let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  loadSplashPage(document);
  host = new FakeHost();
  window.__BRINEWELL__ = host;
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete window.__BRINEWELL__;
  vi.restoreAllMocks();
});

// Starts provisioning with download_resources held open until the returned deferred settles.
function startHeld() {
  const download = deferred();
  host.replies.set('download_resources', () => download.promise);
  const done = startProvisioning(window);
  return { download, done };
}

describe('progress rows', () => {
  test.each([
    ['download-progress', { file_name: 'database.kdb.gz', downloaded: 425, total_size: 1000 }, 'Downloading: 42.50%', 42.5],
    ['checksum-progress', { file_name: 'database.kdb.gz', hashed: 1000, total_size: 1000 }, 'Verifying: 100.00%', 100],
    ['decompression-progress', { file_name: 'database.kdb.gz', compressed_read: 1, total_compressed_size: 3 }, 'Decompressing: 33.33%', 100 / 3],
    ['download-progress', { file_name: 'database.kdb.gz', downloaded: 5000, total_size: 0 }, 'Downloading: 0.00%', 0],
    ['download-progress', { file_name: 'database.kdb.gz', downloaded: 0, total_size: 8192 }, 'Downloading: 0.00%', 0],
    ['checksum-progress', { file_name: 'database.kdb.gz', hashed: 2, total_size: 3 }, 'Verifying: 66.67%', 200 / 3],
  ])('%s %o reads %s', async (event, payload, text, bar) => {
    const { download, done } = startHeld();
    host.emit(event, payload);
    expect(statusOf('database.kdb.gz')).toBe(text);
    expect(barOf('database.kdb.gz')).toBeCloseTo(bar, 10);
    download.resolve(null);
    await done;
  });

  test('listeners are registered in order, before download_resources, without waiting', async () => {
    host.event.listen = (name) => {
      host.registered.push(name);
      return new Promise(() => {}); // a registration that never completes
    };
    await startProvisioning(window);
    expect(host.registered).toEqual(['download-progress', 'checksum-progress', 'decompression-progress']);
    expect(host.invoked).toEqual(['download_resources', 'close_splashscreen']);
  });

  test('a row passes through its four phases and keeps the last text', async () => {
    const { download, done } = startHeld();
    const name = 'database.idx.gz';
    host.emit('download-progress', { file_name: name, downloaded: 10, total_size: 10 });
    expect(statusOf(name)).toBe('Downloading: 100.00%');
    host.emit('checksum-progress', { file_name: name, hashed: 5, total_size: 10 });
    expect(statusOf(name)).toBe('Verifying: 50.00%');
    host.emit('decompression-progress', { file_name: name, compressed_read: 10, total_compressed_size: 10 });
    expect(statusOf(name)).toBe('Decompressing: 100.00%');
    host.emit('checksum-progress', { file_name: name, hashed: 40, total_size: 40 });
    download.resolve(null);
    await done;
    expect(statusOf(name)).toBe('Verifying: 100.00%');
    expect(barOf(name)).toBe(100);
  });

  test('an event for taxDB.gz updates the fourth row only', async () => {
    const { download, done } = startHeld();
    host.emit('download-progress', { file_name: 'taxDB.gz', downloaded: 1, total_size: 4 });
    expect(rowTexts()).toEqual(['Waiting... @ 0', 'Waiting... @ 0', 'Waiting... @ 0', 'Downloading: 25.00% @ 25']);
    expect((document.getElementById('progress-taxDB-gz') as HTMLProgressElement).value).toBe(25);
    download.resolve(null);
    await done;
  });

  test('events of different files interleave, each touching its own row', async () => {
    const { download, done } = startHeld();
    host.emit('download-progress', { file_name: 'database.kdb.gz', downloaded: 1, total_size: 2 });
    host.emit('download-progress', { file_name: 'database.kdb.counts.gz', downloaded: 1, total_size: 4 });
    host.emit('checksum-progress', { file_name: 'database.kdb.gz', hashed: 3, total_size: 4 });
    expect(rowTexts()).toEqual(['Verifying: 75.00% @ 75', 'Downloading: 25.00% @ 25', 'Waiting... @ 0', 'Waiting... @ 0']);
    download.resolve(null);
    await done;
  });

  test.each([
    ['an unknown file name', { file_name: 'other.gz', downloaded: 1, total_size: 2 }],
    ['the unpacked name', { file_name: 'taxDB', downloaded: 1, total_size: 2 }],
    ['no file name', { downloaded: 1, total_size: 2 }],
    ['counters that are not numbers', { file_name: 'taxDB.gz', downloaded: 'x', total_size: 2 }],
    ['no payload', null],
  ])('%s changes nothing', async (_what, payload) => {
    const { download, done } = startHeld();
    const before = document.body.innerHTML;
    host.emit('download-progress', payload);
    expect(document.body.innerHTML).toBe(before);
    expect(rowTexts().every((text) => text === 'Waiting... @ 0')).toBe(true);
    download.resolve(null);
    await done;
  });
});

describe('provisioning', () => {
  test('success: download_resources, the console line, then close_splashscreen', async () => {
    const { download, done } = startHeld();
    await Promise.resolve();
    expect(host.invoked).toEqual(['download_resources']); // close waits for the download
    download.resolve(null);
    await done;
    expect(host.invoked).toEqual(['download_resources', 'close_splashscreen']);
    expect(log).toHaveBeenCalledWith('All files downloaded, verified, and decompressed.');
    expect(error).not.toHaveBeenCalled();
  });

  test('with every file in place no event arrives and all rows stay waiting', async () => {
    await startProvisioning(window);
    expect(host.invoked).toEqual(['download_resources', 'close_splashscreen']);
    expect(rowTexts()).toEqual(NAMES.map(() => 'Waiting... @ 0'));
  });

  test('offline with every file in place: no download, the hand-over at once', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    host.replies.set('resources_in_place', async () => []);
    await startProvisioning(window);
    expect(warn).toHaveBeenCalledWith('No internet connection detected. Skipping download.');
    expect(host.invoked).toEqual(['resources_in_place', 'close_splashscreen']);
    expect(notice()).toBeNull();
    expect(rowTexts()).toEqual(NAMES.map(() => 'Waiting... @ 0'));
  });

  test('offline with files missing: the notice names them, and the page provisions once the view is online', async () => {
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    host.replies.set('resources_in_place', async () => ['database.kdb.gz', 'taxDB.gz']);
    await startProvisioning(window);
    expect(host.invoked).toEqual(['resources_in_place']);
    expect(notice()).toEqual({
      message: 'These reference files are not in place yet: database.kdb.gz, taxDB.gz',
      offline: 'No internet connection detected. Setting up goes on when the connection is back.',
    });
    onLine.mockReturnValue(true);
    window.dispatchEvent(new Event('online'));
    await vi.waitFor(() => expect(host.invoked).toEqual(['resources_in_place', 'download_resources', 'close_splashscreen']));
    expect(notice()).toBeNull();
  });

  test('offline with files missing, online before the check has answered: the online pass follows at once', async () => {
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    const check = deferred();
    host.replies.set('resources_in_place', () => check.promise);
    const done = startProvisioning(window);
    onLine.mockReturnValue(true);
    window.dispatchEvent(new Event('online'));
    check.resolve(['taxDB.gz']);
    await done;
    await vi.waitFor(() => expect(host.invoked).toEqual(['resources_in_place', 'download_resources', 'close_splashscreen']));
  });

  test('offline, a check that fails says why', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    const message = 'Could not load resource config: Config file not found at /res/resources/taxdb_config.toml';
    host.replies.set('resources_in_place', () => Promise.reject(message));
    await startProvisioning(window);
    expect(error).toHaveBeenCalledWith('Failed to check the resources:', message);
    expect(notice()?.message).toBe(message);
    expect(host.invoked).toEqual(['resources_in_place']);
  });

  test('a failed download_resources leaves the rows at their last texts and the splash open', async () => {
    const { download, done } = startHeld();
    host.emit('download-progress', { file_name: 'database.kdb.gz', downloaded: 425, total_size: 1000 });
    host.emit('checksum-progress', { file_name: 'taxDB.gz', hashed: 1, total_size: 8 });
    const message = 'Failed to download database.kdb.gz. HTTP Status: 404 Not Found';
    download.reject(message);
    await done;
    expect(error).toHaveBeenCalledWith('Failed to download resources:', message);
    expect(log).not.toHaveBeenCalled();
    expect(host.invoked).toEqual(['download_resources']);
    expect(rowTexts()).toEqual(['Downloading: 42.50% @ 42.5', 'Waiting... @ 0', 'Waiting... @ 0', 'Verifying: 12.50% @ 12.5']);
    expect(notice()).toEqual({ message, offline: null });
  });

  test('"Try again" after a failure makes the online pass again, once however often it is clicked', async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    host.replies.set('download_resources', () => answers.shift()!.promise);
    const done = startProvisioning(window);
    first.reject('Failed to download taxDB.gz: Could not resolve host: example.org');
    await done;
    const tryAgain = document.getElementById('try-again') as HTMLButtonElement;
    tryAgain.click();
    tryAgain.click();
    expect(notice()).toBeNull();
    expect(host.invoked).toEqual(['download_resources', 'download_resources']);
    second.resolve(null);
    await vi.waitFor(() => expect(host.invoked).toEqual(['download_resources', 'download_resources', 'close_splashscreen']));
  });

  test('a failed close_splashscreen is written to the console', async () => {
    host.replies.set('close_splashscreen', () => Promise.reject('no window'));
    await startProvisioning(window);
    expect(error).toHaveBeenCalledWith('Failed to download resources:', 'no window');
  });

  test('without the host API nothing is invoked and the failure is logged', async () => {
    delete window.__BRINEWELL__;
    await expect(startProvisioning(window)).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledTimes(1);
  });
});
