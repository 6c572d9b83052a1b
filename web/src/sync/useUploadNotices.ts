// What the researcher is told about uploads, read again whenever a notice comes or goes.
import { useEffect, useState } from 'react';
import type { UploadNotice } from '../db/crud';
import { useSyncDatabase } from './DatabaseContext';

const NOTICES_TABLE = 'ps_upload_notices';

export function useUploadNotices(): UploadNotice[] {
  const database = useSyncDatabase();
  const [notices, setNotices] = useState<UploadNotice[]>([]);
  useEffect(() => {
    let current = true;
    const load = () =>
      database.getUploadNotices().then(
        (list) => current && setNotices(list),
        (error: unknown) => current && console.error('Failed to read the upload notices:', error instanceof Error ? error.message : error),
      );
    void load();
    const stop = database.onTablesChanged((tables) => {
      if (tables.has(NOTICES_TABLE)) void load();
    });
    return () => {
      current = false;
      stop();
    };
  }, [database]);
  return notices;
}
