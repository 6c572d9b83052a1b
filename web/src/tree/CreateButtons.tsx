import { Button } from '../ui/Button';
import { DialogFooter } from '../ui/Dialog';

/** "Cancel" and "Create" of the create dialogs; both wait while the creation runs. */
export function CreateButtons({ creating, onCancel, onCreate }: { creating: boolean; onCancel(): void; onCreate(): void }) {
  return (
    <DialogFooter>
      <Button variant="outline" disabled={creating} onClick={onCancel}>
        Cancel
      </Button>
      <Button disabled={creating} onClick={onCreate}>
        {creating ? 'Creating...' : 'Create'}
      </Button>
    </DialogFooter>
  );
}
