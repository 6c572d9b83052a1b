// The signed-in user's profile and organisation rows.
import type { QueryLayer } from '../db/query';

export const userProfileById = (q: QueryLayer, id: string) => q.selectFrom('user_profiles').selectAll().where('id', '=', id).limit(1);

export const organizationById = (q: QueryLayer, id: string) => q.selectFrom('organizations').selectAll().where('id', '=', id).limit(1);
