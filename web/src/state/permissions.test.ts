import { expect, test } from 'vitest';
import { Permission } from '../db/schema/enums';
import { getPermissionsForRole, hasPermission } from './permissions';

const EIGHT = Object.values(Permission);

test.each([
  ['admin', EIGHT],
  ['lead', EIGHT],
  ['researcher', [Permission.ViewUser, Permission.CreateSampleGroup, Permission.ModifySampleGroup]],
  ['viewer', []],
  ['guest', null],
  ['toString', null],
  ['', null],
  [null, null],
])('role %j gives %j', (role, expected) => {
  expect(getPermissionsForRole(role)).toEqual(expected);
});

test('a returned list is the caller’s own; a viewer holds no permission, nor does a null list', () => {
  getPermissionsForRole('lead')!.pop();
  expect(getPermissionsForRole('lead')).toHaveLength(8);
  expect(hasPermission(getPermissionsForRole('viewer'), 'sample_groups.create')).toBe(false);
  expect(hasPermission(null, 'sample_groups.create')).toBe(false);
  expect(hasPermission(getPermissionsForRole('researcher'), 'sample_groups.modify')).toBe(true);
});
