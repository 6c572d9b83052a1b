import type { Session, SupabaseClient } from '@supabase/supabase-js';
import { beforeEach, expect, test, vi } from 'vitest';
import { BackendConnector } from '../sync/connector';
import { tokenWith } from '../test/tokens';
import { useAuthStore } from '../state/authStore';

const initial = useAuthStore.getState();
beforeEach(() => {
  useAuthStore.setState(initial, true);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

const session = (userId: string, claims: Record<string, unknown>): Session =>
  ({ access_token: tokenWith(claims), user: { id: userId, email: `${userId}@example.test` } }) as unknown as Session;

function connector(reports: { listener?: (event: string, s: Session | null) => void }, current: Session | null = null) {
  const client = {
    auth: {
      onAuthStateChange: (listener: (event: string, s: Session | null) => void) => {
        reports.listener = listener;
        return { data: { subscription: { unsubscribe() {} } } };
      },
      getSession: async () => ({ data: { session: current }, error: null }),
    },
  };
  return new BackendConnector(client as unknown as SupabaseClient);
}

const stored = () => {
  const { user, userId, role, organizationId, userPermissions } = useAuthStore.getState();
  return { email: user?.email, userId, role, organizationId, userPermissions };
};

test('a sign-in fills the store; a refreshed token with another role for the same user changes nothing', () => {
  const reports: Parameters<typeof connector>[0] = {};
  connector(reports).followSession();
  reports.listener!('SIGNED_IN', session('u1', { user_role: 'researcher', user_org: 'org-1' }));
  const first = stored();
  expect(first).toEqual({
    email: 'u1@example.test',
    userId: 'u1',
    role: 'researcher',
    organizationId: 'org-1',
    userPermissions: ['organizations.view_user', 'sample_groups.create', 'sample_groups.modify'],
  });
  reports.listener!('TOKEN_REFRESHED', session('u1', { user_role: 'lead', user_org: 'org-2' }));
  expect(stored()).toEqual(first);
  reports.listener!('SIGNED_OUT', null);
  expect(stored()).toEqual(first);
  reports.listener!('SIGNED_IN', session('u2', { user_role: 'viewer' }));
  expect(stored()).toEqual({ email: 'u2@example.test', userId: 'u2', role: 'viewer', organizationId: null, userPermissions: [] });
});

test('reports other than session changes are ignored; a token without a role gives no permissions', () => {
  const reports: Parameters<typeof connector>[0] = {};
  connector(reports).followSession();
  reports.listener!('PASSWORD_RECOVERY', session('u3', { user_role: 'lead' }));
  expect(stored().userId).toBeNull();
  reports.listener!('INITIAL_SESSION', session('u3', { user_org: 'org-3' }));
  expect(stored()).toMatchObject({ userId: 'u3', role: null, organizationId: 'org-3', userPermissions: null });
});

test('the restored session reaches the store once and nothing of the token is logged', async () => {
  const log = vi.spyOn(console, 'log');
  const restored = session('u4', { user_role: 'lead', user_org: 'org-4' });
  const reports: Parameters<typeof connector>[0] = {};
  const c = connector(reports, restored);
  c.followSession();
  reports.listener!('INITIAL_SESSION', restored);
  await vi.waitFor(() => expect(stored().userId).toBe('u4'));
  await c.initSession();
  expect(log.mock.calls.filter((call) => call[0] === 'User state changed:')).toHaveLength(1);
  expect(JSON.stringify(log.mock.calls)).not.toContain(restored.access_token);
});
