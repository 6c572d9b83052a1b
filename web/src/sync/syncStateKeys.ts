// The keys of the sync client's own state in the local database (ps_kv).
export const KEY_POSITION = 'position';
export const KEY_LAST_SYNCED = 'last_synced_at';
export const KEY_HAS_SYNCED = 'has_synced';
/** Whose view of the data the local rows are: the token's user, organisation and role. */
export const KEY_SCOPE = 'scope';
/** A full synchronisation under way: {scope, cursor} of its last applied rows message. */
export const KEY_SNAPSHOT = 'snapshot';
