// Guards a sign-out or a reset, which erase the local data: changes that wait are uploaded first,
// with their progress shown; those that cannot go are counted, and the user decides whether to
// discard them. `confirm` answers whether to go on.
import { useCallback, useRef, useState } from 'react';
import { Button } from '../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { useSyncDatabase } from '../sync/DatabaseContext';
import { uploadBeforeLeaving } from '../sync/uploadBeforeLeaving';

export type Leaving = 'sign-out' | 'reset';

type Phase = { kind: 'idle' } | { kind: 'uploading'; first: number; waiting: number } | { kind: 'ask'; left: number; reason: string };

const WORDS: Record<Leaving, { before: string; discard: string; erases: string }> = {
  'sign-out': { before: 'Uploading changes before signing out', discard: 'Discard and sign out', erases: 'Signing out erases them from this computer.' },
  reset: { before: 'Uploading changes before the reset', discard: 'Discard and reset', erases: 'The reset erases them from this computer.' },
};

const changes = (n: number) => `${n} ${n === 1 ? 'change' : 'changes'}`;

export function useLeaveGuard(leaving: Leaving) {
  const database = useSyncDatabase();
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const answer = useRef<((proceed: boolean) => void) | null>(null);
  const stop = useRef<AbortController | null>(null);

  const settle = useCallback((proceed: boolean) => {
    stop.current?.abort();
    setPhase({ kind: 'idle' });
    answer.current?.(proceed);
    answer.current = null;
  }, []);

  const confirm = useCallback(async (): Promise<boolean> => {
    if (answer.current) return false;
    const decided = new Promise<boolean>((resolve) => (answer.current = resolve));
    const abort = new AbortController();
    stop.current = abort;
    let first: number | null = null;
    const outcome = await uploadBeforeLeaving(
      database,
      (waiting) => {
        first ??= waiting;
        if (waiting > 0 && !abort.signal.aborted) setPhase({ kind: 'uploading', first, waiting });
      },
      abort.signal,
    );
    if (!answer.current) return decided;
    if ('reason' in outcome) setPhase({ kind: 'ask', left: outcome.left, reason: outcome.reason });
    else settle(true);
    return decided;
  }, [database, settle]);

  const words = WORDS[leaving];
  const dialog = (
    <Dialog open={phase.kind !== 'idle'} onOpenChange={(open) => !open && settle(false)}>
      <DialogContent className="max-w-md" onOpenAutoFocus={(event) => event.preventDefault()}>
        {phase.kind === 'uploading' && (
          <>
            <DialogHeader>
              <DialogTitle>{words.before}</DialogTitle>
              <DialogDescription>{`${changes(phase.waiting)} still to upload`}</DialogDescription>
            </DialogHeader>
            <div
              className="h-2 w-full overflow-hidden rounded-full bg-secondary"
              role="progressbar"
              aria-label="Upload progress"
              aria-valuemin={0}
              aria-valuemax={phase.first}
              aria-valuenow={phase.first - phase.waiting}
            >
              <div className="h-full bg-primary transition-all" style={{ width: `${(100 * (phase.first - phase.waiting)) / Math.max(phase.first, 1)}%` }} />
            </div>
            <DialogFooter>
              <Button variant="outline" onClick={() => stop.current?.abort()}>
                Stop waiting
              </Button>
            </DialogFooter>
          </>
        )}
        {phase.kind === 'ask' && (
          <>
            <DialogHeader>
              <DialogTitle>{`${changes(phase.left)} not uploaded`}</DialogTitle>
              <DialogDescription>{`${phase.reason} ${words.erases}`}</DialogDescription>
            </DialogHeader>
            <DialogFooter>
              <Button variant="outline" onClick={() => settle(false)}>
                Keep them
              </Button>
              <Button variant="destructive" onClick={() => settle(true)}>
                {words.discard}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
  return { confirm, dialog };
}
