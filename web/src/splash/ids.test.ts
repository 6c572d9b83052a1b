// @vitest-environment happy-dom
import { beforeEach, describe, expect, test } from 'vitest';
import { progressIdFromName, rowIdFromName, statusIdFromName } from './ids';
import { loadSplashPage } from '../test/splashPage';

describe('ids of a file row', () => {
  test.each([
    ['database.kdb.gz', 'progress-database-kdb-gz', 'status-database-kdb-gz'],
    ['database.kdb.counts.gz', 'progress-database-kdb-counts-gz', 'status-database-kdb-counts-gz'],
    ['taxDB.gz', 'progress-taxDB-gz', 'status-taxDB-gz'],
    ['noext', 'progress-noext', 'status-noext'],
    ['..', 'progress---', 'status---'],
  ])('%s', (name, progressId, statusId) => {
    expect(progressIdFromName(name)).toBe(progressId);
    expect(statusIdFromName(name)).toBe(statusId);
  });
});

describe('the page markup', () => {
  beforeEach(() => loadSplashPage(document));

  test('has the four fixed rows in order, each waiting with an empty bar', () => {
    const rows = [...document.querySelectorAll('.main-container > .file-progress')];
    const names = rows.map((row) => row.querySelector('.file-name')?.textContent);
    expect(names).toEqual(['database.kdb.gz', 'database.kdb.counts.gz', 'database.idx.gz', 'taxDB.gz']);
    for (const [i, row] of rows.entries()) {
      const name = names[i]!;
      expect(row.id).toBe(rowIdFromName(name));
      const children = [...row.children];
      expect(children.map((c) => c.tagName.toLowerCase())).toEqual(['div', 'progress', 'div']);
      const bar = children[1] as HTMLProgressElement;
      expect(bar.id).toBe(progressIdFromName(name));
      expect(bar.getAttribute('value')).toBe('0');
      expect(bar.getAttribute('max')).toBe('100');
      expect(children[2]!.id).toBe(statusIdFromName(name));
      expect(children[2]!.className).toBe('file-status');
      expect(children[2]!.textContent).toBe('Waiting...');
    }
  });

  test('has its headings, a hidden failure notice after the rows and an empty globe after that', () => {
    expect(document.querySelector('h1')?.textContent).toBe('Brinewell is setting up your resources');
    expect(document.querySelector('h2')?.textContent).toBe('This may take a few minutes');
    const globe = document.getElementById('globe');
    expect(globe?.tagName.toLowerCase()).toBe('svg');
    expect(globe?.childElementCount).toBe(0);
    const failure = globe?.previousElementSibling as HTMLElement | null | undefined;
    expect([failure?.id, failure?.hidden, failure?.previousElementSibling?.id]).toEqual(['provisioning-failure', true, 'file-taxDB-gz']);
  });
});
