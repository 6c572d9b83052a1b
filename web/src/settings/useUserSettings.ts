// The signed-in user's personal settings, live, with their two writes.
import { useCallback, useMemo } from 'react';
import { useAuth } from '../auth/useAuth';
import { createQueryLayer } from '../db/query';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { useQuery } from '../sync/useQuery';
import { DEFAULT_MAX_RANK, GLOBE_DEFAULTS } from './globeDefaults';
import { insertUserSettings, updateUserSettings, userSettingsQuery, type UserSettingsChanges, type UserSettingsRow } from './queries';

export type SettingsRecord = { [K in keyof UserSettingsRow]?: UserSettingsRow[K] | null };

const empty = (value: unknown) => value === undefined || value === null || value === '';

/**
 * A new row with what the user filled in; every setting left empty gets the value the globe uses
 * without one, so the row has all its declared columns.
 */
export function completeNewSettings(settings: SettingsRecord, userId: string): UserSettingsRow {
  return {
    id: userId,
    taxonomic_starburst_max_rank: empty(settings.taxonomic_starburst_max_rank) ? DEFAULT_MAX_RANK : settings.taxonomic_starburst_max_rank!,
    globe_datapoint_poles: empty(settings.globe_datapoint_poles) ? 0 : Number(settings.globe_datapoint_poles) ? 1 : 0,
    globe_datapoint_color: empty(settings.globe_datapoint_color) ? GLOBE_DEFAULTS.color : settings.globe_datapoint_color!,
    globe_datapoint_diameter: empty(settings.globe_datapoint_diameter) ? String(GLOBE_DEFAULTS.radius) : settings.globe_datapoint_diameter!,
  };
}

export function useUserSettings() {
  const database = useSyncDatabase();
  const q = useMemo(() => createQueryLayer(database), [database]);
  const { user } = useAuth();
  const userId = user?.id ?? null;
  const query = useQuery<UserSettingsRow>(userSettingsQuery(q, userId ?? ''));

  const addUserSetting = useCallback(
    async (settings: SettingsRecord) => {
      if (!userId) throw new Error('Cannot add settings: No current user ID');
      await insertUserSettings(q, completeNewSettings(settings, userId));
    },
    [q, userId],
  );

  const updateUserSetting = useCallback(
    async (changes: SettingsRecord) => {
      if (!userId) throw new Error('Cannot update settings: No current user ID');
      const { id: _id, ...columns } = changes;
      const present = Object.fromEntries(Object.entries(columns).filter(([, v]) => v !== undefined)) as UserSettingsChanges;
      await updateUserSettings(q, userId, present);
    },
    [q, userId],
  );

  return {
    userSettings: query.data[0] as UserSettingsRow | undefined,
    loading: query.isLoading,
    error: query.error ?? null,
    addUserSetting,
    updateUserSetting,
    userId,
  };
}
