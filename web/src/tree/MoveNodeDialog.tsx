// Moves a node into a folder or to the root. The folders come from the tree the sidebar already
// shows, so the list is complete the moment the dialog opens.
import { useState } from 'react';
import { Button } from '../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Label } from '../ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../ui/Select';
import { moveTargets, type FileTreeNode } from './buildFileTree';

const ROOT = '__root__';

interface MoveNodeDialogProps {
  node: FileTreeNode;
  tree: readonly FileTreeNode[];
  moveNode(id: string, parentId: string | null): Promise<void>;
  onClose(): void;
}

export function MoveNodeDialog({ node, tree, moveNode, onClose }: MoveNodeDialogProps) {
  const [choice, setChoice] = useState(ROOT);
  const targets = moveTargets(tree, node.id);

  const move = async () => {
    try {
      await moveNode(node.id, choice === ROOT ? null : choice);
      onClose();
    } catch {
      // moveNode has written the failure to the console; the dialog stays for another try
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-sm">
        <DialogHeader>
          <DialogTitle>Move to Folder</DialogTitle>
          <DialogDescription>Move “{node.name}” into a folder, or to the top of the tree.</DialogDescription>
        </DialogHeader>
        <div className="grid gap-1.5">
          <Label htmlFor="move-target">Select Folder</Label>
          <Select value={choice} onValueChange={setChoice}>
            <SelectTrigger id="move-target" aria-label="Select Folder">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value={ROOT}>(No Parent)</SelectItem>
              {targets.map((folder) => (
                <SelectItem key={folder.id} value={folder.id}>
                  {folder.name}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => void move()}>Move</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
