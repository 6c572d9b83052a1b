import { describe, expect, test } from 'vitest';
import { Permission } from '../db/schema/enums';
import { refusalOf, type TreeAction } from './actionPermissions';
import { buildFileTree, moveTargets, type FileTreeNode } from './buildFileTree';
import { nextSampleId, SAMPLE_NUMBERS_EXHAUSTED } from './sampleId';
import { normaliseTime } from './timeText';
import type { FileNodeRow, SampleGroupRow } from './types';

let clock = 0;
function node(id: string, parent: string | null = null, type = 'folder', sampleGroup: string | null = null): FileNodeRow {
  clock += 1;
  return {
    id,
    org_id: 'org',
    parent_id: parent,
    name: id,
    type,
    created_at: `2026-01-01T00:00:${String(clock).padStart(2, '0')}.000Z`,
    updated_at: '2026-01-01T00:00:00.000Z',
    version: 1,
    sample_group_id: sampleGroup,
    droppable: type === 'folder' ? 1 : 0,
  };
}

const group = (id: string, fields: Partial<SampleGroupRow>) => ({ id, ...fields }) as SampleGroupRow;

// "name(child,child)" for a quick look at the shape of a tree
const shape = (nodes: FileTreeNode[]): string => nodes.map((n) => (n.children.length ? `${n.id}(${shape(n.children)})` : n.id)).join(',');

describe('building the tree', () => {
  test('children keep the order of creation, whatever order their parents came in', () => {
    const rows = [node('b1', 'a'), node('a'), node('b2', 'a'), node('c'), node('d', 'b1')];
    expect(shape(buildFileTree(rows, new Map()))).toBe('a(b1(d),b2),c');
  });

  test('a node under an unknown parent is left out with everything below it', () => {
    const rows = [node('a'), node('lost', 'gone'), node('below', 'lost'), node('kept', 'a')];
    expect(shape(buildFileTree(rows, new Map()))).toBe('a(kept)');
    expect(buildFileTree([], new Map())).toEqual([]);
  });

  test.each([
    [
      'an included event with penguins',
      { excluded: 0, penguin_present: 1, proximity_category: 'Far1' },
      { excluded: false, penguin_present: true, proximity_category: 'Far1' },
    ],
    ['an excluded event', { excluded: 1, penguin_present: 0, proximity_category: null }, { excluded: true, penguin_present: false, proximity_category: null }],
  ])('%s carries its sample group fields', (_, fields, expected) => {
    const [event] = buildFileTree([node('e', null, 'sampleGroup', 'e')], new Map([['e', group('e', fields)]]));
    expect(event).toMatchObject(expected);
  });

  test('folders, containers and events without a sample group carry none of the three fields', () => {
    const groups = new Map([['g', group('g', { excluded: 1, penguin_present: 1 })]]);
    // a folder pointing at a sample group still is no sampling event
    const tree = buildFileTree([node('f', null, 'folder', 'g'), node('c', null, 'container'), node('e', null, 'sampleGroup', 'missing')], groups);
    for (const n of tree) {
      expect(Object.keys(n)).not.toContain('excluded');
      expect(Object.keys(n)).not.toContain('penguin_present');
      expect(Object.keys(n)).not.toContain('proximity_category');
    }
  });
});

describe('move choices', () => {
  const rows = [
    node('top'),
    node('sub', 'top'),
    node('subsub', 'sub'),
    node('event', 'sub', 'sampleGroup'),
    node('other'),
    node('otherSub', 'other'),
    node('box', null, 'container'),
  ];
  const tree = buildFileTree(rows, new Map());
  const names = (id: string) => moveTargets(tree, id).map((n) => n.id);

  test.each([
    ['a folder: neither itself nor any folder below it', 'sub', ['top', 'other', 'otherSub']],
    ['a top folder', 'top', ['other', 'otherSub']],
    ['a sampling event: every folder, depth first', 'event', ['top', 'sub', 'subsub', 'other', 'otherSub']],
  ])('%s', (_, id, expected) => {
    expect(names(id)).toEqual(expected);
  });
});

describe('sample IDs', () => {
  const id = (used: string[]) => nextSampleId('2026-01-05', 'CRO', 'DEMO', used);
  test.each([
    ['the first event gets 00', [], '2026-01-05-CRO-00-DEMO'],
    ['the next gets 01', ['2026-01-05-CRO-00-DEMO'], '2026-01-05-CRO-01-DEMO'],
    ['a gap is used again', ['2026-01-05-CRO-01-DEMO', '2026-01-05-CRO-02-DEMO'], '2026-01-05-CRO-00-DEMO'],
    ['one or three digits use no number', ['2026-01-05-CRO-0-DEMO', '2026-01-05-CRO-000-DEMO', '2026-01-05-CRO-1-DEMO'], '2026-01-05-CRO-00-DEMO'],
    [
      'another date, location or organisation uses no number',
      ['2026-01-06-CRO-00-DEMO', '2026-01-05-CBI-00-DEMO', '2026-01-05-CRO-00-OTHER', '2026-01-05-CRO-00-DEMOX'],
      '2026-01-05-CRO-00-DEMO',
    ],
  ])('%s', (_, used, expected) => {
    expect(id(used)).toBe(expected);
  });

  test('with 00 to 99 used there is no ID, and the message says why', () => {
    const used = Array.from({ length: 100 }, (_, n) => `2026-01-05-CRO-${String(n).padStart(2, '0')}-DEMO`);
    expect(id(used.slice(0, 99))).toBe('2026-01-05-CRO-99-DEMO');
    expect(id(used)).toBeNull();
    expect(SAMPLE_NUMBERS_EXHAUSTED).toMatch(/00 to 99/);
  });
});

test.each([
  ['7', '07:00:00'],
  ['7:5', '07:05:00'],
  ['7:5:9', '07:05:09'],
  [' 12:30:45 ', '12:30:45'],
  ['25:61', '23:59:00'],
  ['99:99:99', '23:59:59'],
  ['', ''],
  ['   ', ''],
  ['ab', ''],
  ['7::5', ''],
  ['123', ''],
  ['7:5:9:1', ''],
])('the typed time %j commits as %j', (typed, committed) => {
  expect(normaliseTime(typed)).toBe(committed);
});

describe('permission messages', () => {
  const researcher = [Permission.ViewUser, Permission.CreateSampleGroup, Permission.ModifySampleGroup];
  test.each<[TreeAction, Permission[] | null, string | null]>([
    ['newSamplingEvent', researcher, null],
    ['newSamplingEvent', [], 'You do not have permission to create a new sampling event.'],
    ['newFolder', null, 'You do not have permission to create a new folder.'],
    ['newContainer', [], 'You do not have permission to create a new container.'],
    ['move', researcher, null],
    ['move', [Permission.CreateSampleGroup], 'You do not have permission to modify this sample group.'],
    ['delete', researcher, 'You do not have permission to delete this sample group.'],
    ['delete', [Permission.DeleteSampleGroup], null],
  ])('%s with %j', (action, permissions, message) => {
    expect(refusalOf(action, permissions)).toBe(message);
  });
});
