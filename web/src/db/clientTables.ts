// The client's own tables that more than one part of the local database writes.
export const UPLOAD_QUEUE = 'ps_crud';
export const NOTICES = 'ps_upload_notices';
