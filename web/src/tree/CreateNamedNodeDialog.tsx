// New folders and query containers: a name, trimmed, and a node at the root.
import { useRef, useState } from 'react';
import { useAuthStore } from '../state/authStore';
import { newId } from '../db/query';
import { useUiStore } from '../state/uiStore';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../ui/Dialog';
import { CreateButtons } from './CreateButtons';
import { Input } from '../ui/Input';
import { Label } from '../ui/Label';
import { utcNow } from './timestamps';
import { useFileTree } from './useFileTree';

interface Kind {
  title: string;
  description: string;
  field: string;
  required: string;
  type: 'folder' | 'container';
  droppable: boolean;
  /** Shown when storing fails; the folder dialog shows the failure's own message. */
  failed?: string;
}

const FOLDER: Kind = {
  title: 'Create New Folder',
  description: 'Folders hold sampling events, containers and other folders.',
  field: 'Folder Name',
  required: 'Folder name is required.',
  type: 'folder',
  droppable: true,
};

const CONTAINER: Kind = {
  title: 'Create New Query Container',
  description: 'A container keeps a query over your samples.',
  field: 'Container Name',
  required: 'Container name is required.',
  type: 'container',
  droppable: false,
  failed: 'Failed to create container.',
};

function CreateNamedNodeDialog({ kind, onClose }: { kind: Kind; onClose(): void }) {
  // The signed-in organisation's id from the session, at hand from the first render: the
  // organisation's row comes from a live query that answers only after the dialog has opened.
  const organizationId = useAuthStore((s) => s.organizationId);
  const { addFileNode } = useFileTree();
  const setErrorMessage = useUiStore((s) => s.setErrorMessage);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  // The flag as of now: a second Enter can come before the disabled buttons have been drawn.
  const busy = useRef(false);

  const create = async () => {
    if (busy.current) return;
    const trimmed = name.trim();
    if (!trimmed) return setErrorMessage(kind.required);
    if (!organizationId) return setErrorMessage('No organization info found.');
    busy.current = true;
    setCreating(true);
    try {
      const now = utcNow();
      await addFileNode({
        id: newId(),
        org_id: organizationId,
        parent_id: null,
        name: trimmed,
        type: kind.type,
        sample_group_id: null,
        droppable: kind.droppable,
        version: 1,
        created_at: now,
        updated_at: now,
      });
      setErrorMessage('');
      onClose();
    } catch (failure) {
      console.error(failure);
      setErrorMessage(kind.failed ?? (failure instanceof Error ? failure.message : String(failure)));
    } finally {
      busy.current = false;
      setCreating(false);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-sm">
        <DialogHeader>
          <DialogTitle>{kind.title}</DialogTitle>
          <DialogDescription>{kind.description}</DialogDescription>
        </DialogHeader>
        <div className="grid gap-1.5">
          <Label htmlFor="node-name">{kind.field}</Label>
          <Input
            id="node-name"
            value={name}
            autoFocus
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') void create();
            }}
          />
        </div>
        <CreateButtons creating={creating} onCancel={onClose} onCreate={() => void create()} />
      </DialogContent>
    </Dialog>
  );
}

export const CreateFolderDialog = ({ onClose }: { onClose(): void }) => <CreateNamedNodeDialog kind={FOLDER} onClose={onClose} />;
export const CreateContainerDialog = ({ onClose }: { onClose(): void }) => <CreateNamedNodeDialog kind={CONTAINER} onClose={onClose} />;
