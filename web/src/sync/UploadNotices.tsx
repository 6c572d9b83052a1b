// Tells the researcher about uploads the backend refused (to send again or discard) and about
// changes it did not carry out (whose rows took the server's state back).
import { TriangleAlert, Undo2 } from 'lucide-react';
import { useState } from 'react';
import type { ChangeCount, UploadNotice } from '../db/crud';
import type { LocalDatabase } from '../db/localDatabase';
import { Alert, AlertDescription, AlertTitle } from '../ui/Alert';
import { Button } from '../ui/Button';
import { backendConnector } from './backendConnector';
import { useSyncDatabase } from './DatabaseContext';
import { SessionNotice } from './SessionNotice';
import { useSessionProblem } from './sessionProblem';
import { useUploadNotices } from './useUploadNotices';

type Discard = (database: LocalDatabase, noticeId: number) => Promise<void>;

const OPERATION_WORDS: Record<ChangeCount['op'], string> = { PUT: 'written to', PATCH: 'updated in', DELETE: 'deleted from' };

export function changeText({ table, op, count }: ChangeCount): string {
  return `${count} ${count === 1 ? 'row' : 'rows'} ${OPERATION_WORDS[op]} ${table}`;
}

function Notice({ notice, discard }: { notice: UploadNotice; discard: Discard }) {
  const database = useSyncDatabase();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setFailure(null);
    try {
      await action();
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };
  const refused = notice.kind === 'refused';
  return (
    <Alert variant={refused ? 'destructive' : 'default'} className="bg-background shadow-lg">
      {refused ? <TriangleAlert className="h-4 w-4 !top-3" aria-hidden /> : <Undo2 className="h-4 w-4 !top-3" aria-hidden />}
      <AlertTitle className="mb-2 font-semibold">{refused ? 'Upload refused' : 'Changes not carried out'}</AlertTitle>
      <AlertDescription>
        {/* a backend's reason may hold long names or addresses without spaces */}
        <p className="text-foreground/90 [overflow-wrap:anywhere]">{notice.message}</p>
        <ul className="my-2 list-disc pl-5 text-muted-foreground [overflow-wrap:anywhere]">
          {notice.changes.map((change) => (
            <li key={`${change.table}-${change.op}`}>{changeText(change)}</li>
          ))}
        </ul>
        {failure && <p className="text-destructive">{failure}</p>}
        <div className="mt-3 flex justify-end gap-2">
          {refused ? (
            <>
              <Button size="sm" variant="outline" disabled={busy} onClick={() => run(() => discard(database, notice.id))}>
                Discard
              </Button>
              <Button size="sm" disabled={busy} onClick={() => run(() => database.resendRefusedUpload(notice.id))}>
                Send again
              </Button>
            </>
          ) : (
            <Button size="sm" variant="outline" disabled={busy} onClick={() => run(() => database.dismissUploadNotice(notice.id))}>
              Dismiss
            </Button>
          )}
        </div>
      </AlertDescription>
    </Alert>
  );
}

export function UploadNotices({ discard = (database, noticeId) => backendConnector.discardRefusedUpload(database, noticeId) }: { discard?: Discard }) {
  const notices = useUploadNotices();
  const problem = useSessionProblem((s) => s.problem);
  if (notices.length === 0 && !problem) return null;
  return (
    <div
      className="fixed bottom-4 left-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[28rem] max-w-[90vw] -translate-x-1/2 flex-col gap-2 overflow-y-auto p-1"
      aria-label="Upload notices"
    >
      <SessionNotice />
      {notices.map((notice) => (
        <Notice key={notice.id} notice={notice} discard={discard} />
      ))}
    </div>
  );
}
