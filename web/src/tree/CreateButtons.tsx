import { Button } from '../ui/Button';
import { DialogFooter } from '../ui/Dialog';
import { useLasting } from '../ui/useLasting';

/** A write waits this long before the dialog says why: most are answered sooner, also during a save. */
export const WAIT_SHOWN_AFTER_MS = 1000;

export interface CreateButtonsProps {
  creating: boolean;
  /** Why the creation waits, when it does: the dialog says so, and "Cancel" takes it back. */
  waitingFor?: string | null;
  onCancel(): void;
  onCreate(): void;
}

/** "Cancel" and "Create" of the create dialogs; both wait while the creation runs, unless it waits its turn. */
export function CreateButtons({ creating, waitingFor = null, onCancel, onCreate }: CreateButtonsProps) {
  const waiting = useLasting(creating && waitingFor !== null, WAIT_SHOWN_AFTER_MS);
  return (
    <>
      {waiting && (
        <p role="status" className="text-sm text-muted-foreground">
          {waitingFor}
        </p>
      )}
      <DialogFooter>
        <Button variant="outline" disabled={creating && !waiting} onClick={onCancel}>
          Cancel
        </Button>
        <Button disabled={creating} onClick={onCreate}>
          {creating ? 'Creating...' : 'Create'}
        </Button>
      </DialogFooter>
    </>
  );
}
