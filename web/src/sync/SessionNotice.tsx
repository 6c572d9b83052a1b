// Tells the researcher why synchronisation stopped when the backend ended or refused the
// session: the local changes stay and wait for the next sign-in.
import { LogIn } from 'lucide-react';
import { useAuthStore } from '../state/authStore';
import { Alert, AlertDescription, AlertTitle } from '../ui/Alert';
import { Button } from '../ui/Button';
import { useSessionProblem } from './sessionProblem';

export const SESSION_NOTICE_TITLE = 'Not synchronising';
export const KEPT_CHANGES_TEXT = 'Changes made here are kept and upload once you sign in again.';

export function SessionNotice() {
  const problem = useSessionProblem((s) => s.problem);
  if (!problem) return null;
  return (
    <Alert variant="destructive" className="bg-background shadow-lg">
      <LogIn className="h-4 w-4 !top-3" aria-hidden />
      <AlertTitle className="mb-2 font-semibold">{SESSION_NOTICE_TITLE}</AlertTitle>
      <AlertDescription>
        <p className="text-foreground/90 [overflow-wrap:anywhere]">{problem}</p>
        <p className="my-2 text-muted-foreground">{KEPT_CHANGES_TEXT}</p>
        <div className="mt-3 flex justify-end">
          {/* the sign-in screen; the local data stays for the same user */}
          <Button size="sm" onClick={() => useAuthStore.getState().setUser(null)}>
            Sign in again
          </Button>
        </div>
      </AlertDescription>
    </Alert>
  );
}
