// The signed-in user's settings row.
import type { Insertable, Updateable } from 'kysely';
import type { QueryLayer } from '../db/query';
import type { Database } from '../db/schema/database';

export type UserSettingsRow = Database['user_settings'];
export type NewUserSettings = Insertable<Database['user_settings']>;
export type UserSettingsChanges = Updateable<Database['user_settings']>;

export const userSettingsQuery = (q: QueryLayer, userId: string) => q.selectFrom('user_settings').selectAll().where('id', '=', userId).limit(1);

export const insertUserSettings = (q: QueryLayer, row: NewUserSettings) => q.insertInto('user_settings').values(row).execute();

export const updateUserSettings = (q: QueryLayer, userId: string, changes: UserSettingsChanges) =>
  q.updateTable('user_settings').set(changes).where('id', '=', userId).execute();
