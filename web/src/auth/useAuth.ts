// Sign-in, sign-up, sign-out, password reset and application reset for components, with the
// signed-in user's profile and organisation from the local database.
import type { Selectable } from 'kysely';
import { useCallback, useMemo } from 'react';
import { createQueryLayer } from '../db/query';
import type { Database } from '../db/schema/database';
import { backendConnector } from '../sync/backendConnector';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { connectSyncDatabase } from '../sync/syncDatabase';
import { useQuery } from '../sync/useQuery';
import { useAuthStore } from '../state/authStore';
import { messageOf } from './errorMessage';
import { ERASING, SIGNING_OUT, useLeavingStep } from './leavingStep';
import { organizationById, userProfileById } from './queries';

export type UserProfileRow = Selectable<Database['user_profiles']>;
export type OrganizationRow = Selectable<Database['organizations']>;

export function useAuth() {
  const database = useSyncDatabase();
  const q = useMemo(() => createQueryLayer(database), [database]);
  const user = useAuthStore((s) => s.user);
  const userId = useAuthStore((s) => s.userId);
  const organizationId = useAuthStore((s) => s.organizationId);
  const error = useAuthStore((s) => s.error);
  const loading = useAuthStore((s) => s.loading);
  const setError = useAuthStore((s) => s.setError);

  const profiles = useQuery<UserProfileRow>(userProfileById(q, userId ?? ''));
  const organizations = useQuery<OrganizationRow>(organizationById(q, organizationId ?? ''));

  // Runs `work` with the loading flag set; a failure leaves its message in the store and is passed on.
  const withLoading = useCallback(async (fallback: string, work: () => Promise<void>) => {
    const store = useAuthStore.getState();
    store.setLoading(true);
    try {
      await work();
    } catch (failure) {
      useAuthStore.getState().setError(messageOf(failure, fallback));
      throw failure;
    } finally {
      useAuthStore.getState().setLoading(false);
    }
  }, []);

  const login = useCallback(
    (email: string, password: string) =>
      withLoading('Login failed', async () => {
        await backendConnector.login(email, password);
        if (!database.connected) await connectSyncDatabase();
        const { data } = await backendConnector.client.auth.getSession();
        // an earlier attempt's failure is over: it must not follow the user onto the main screen
        useAuthStore.getState().setError(null);
        useAuthStore.getState().setUser(data.session?.user ?? null);
      }),
    [database, withLoading],
  );

  const signUp = useCallback(
    (email: string, password: string) =>
      withLoading('Sign up failed', async () => {
        await backendConnector.signUp(email, password);
      }),
    [withLoading],
  );

  const logout = useCallback(
    () =>
      withLoading('Logout failed', async () => {
        const { setStep } = useLeavingStep.getState();
        setStep(SIGNING_OUT);
        try {
          useAuthStore.getState().setUser(null);
          // The local data is erased even when the backend refuses the sign-out: the user has left.
          const signedOut = backendConnector.logout().then(
            () => null,
            (failure: unknown) => failure,
          );
          const failure = await signedOut;
          setStep(ERASING);
          await database.disconnectAndClear();
          useAuthStore.getState().setUser(null);
          if (failure) throw failure;
        } finally {
          setStep(null);
        }
      }),
    [database, withLoading],
  );

  const resetApp = useCallback(async () => {
    try {
      useAuthStore.getState().setUser(null);
      localStorage.clear();
      database.disconnectAndClear().catch((failure: unknown) => {
        console.error('Failed to erase the local data:', messageOf(failure, 'Reset failed'));
      });
    } catch (failure) {
      useAuthStore.getState().setError(messageOf(failure, 'Reset failed'));
      throw failure;
    } finally {
      useAuthStore.getState().setLoading(false);
    }
  }, [database]);

  const resetPassword = useCallback(async (email: string) => {
    try {
      await backendConnector.resetPassword(email);
    } catch (failure) {
      useAuthStore.getState().setError(messageOf(failure, 'Password reset failed'));
      throw failure;
    }
  }, []);

  return {
    user,
    error,
    loading,
    userProfile: profiles.data[0] as UserProfileRow | undefined,
    organization: organizations.data[0] as OrganizationRow | undefined,
    isAuthenticated: user !== null,
    login,
    signUp,
    logout,
    resetApp,
    resetPassword,
    setError,
  };
}
