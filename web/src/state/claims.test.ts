import { describe, expect, test, vi } from 'vitest';
import { tokenWith } from '../test/tokens';
import { readAccessClaims } from './claims';

describe('readAccessClaims', () => {
  // Payload lengths 1, 2 and 3 past a multiple of four exercise every padding case.
  test.each([
    ['unpadded', { user_role: 'lead', user_org: 'org-1' }, false],
    ['padded', { user_role: 'lead', user_org: 'org-1', x: 'ab' }, true],
    ['padded, other length', { user_role: 'lead', user_org: 'org-1', x: 'a' }, true],
  ])('%s payload', (_, claims, padded) => {
    expect(readAccessClaims(tokenWith(claims, padded))).toEqual({ role: 'lead', organizationId: 'org-1' });
  });

  test('non-ASCII claim text is read as UTF-8', () => {
    expect(readAccessClaims(tokenWith({ user_role: 'researcher', user_org: 'Øresund–Ålesund 北海' })).organizationId).toBe('Øresund–Ålesund 北海');
  });

  test.each([
    ['absent claims', tokenWith({ sub: 'u' })],
    ['empty claims', tokenWith({ user_role: '', user_org: '' })],
    ['claims that are not texts', tokenWith({ user_role: 3, user_org: null })],
    ['no token', null],
  ])('%s count as null', (_, token) => {
    expect(readAccessClaims(token)).toEqual({ role: null, organizationId: null });
  });

  test('a malformed token counts as no claims and its text is not logged', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(readAccessClaims('not-a-token-secret')).toEqual({ role: null, organizationId: null });
    expect(JSON.stringify(error.mock.calls)).not.toContain('not-a-token-secret');
    error.mockRestore();
  });
});
