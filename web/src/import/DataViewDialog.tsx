// The view a tile opens on a finished run's rows. It stands in for the data views until they are
// wired here: its props are the ones those views take.
import type { DataType } from '../db/schema/enums';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../ui/dialog';

export interface DataViewDialogProps {
  dataType: DataType;
  rows: readonly Record<string, unknown>[];
  title: string;
  sampleId: string;
  open: boolean;
  onClose(): void;
}

export function DataViewDialog({ rows, title, open, onClose }: DataViewDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="w-auto max-w-[90vw]">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            {rows.length} {rows.length === 1 ? 'row' : 'rows'}
          </DialogDescription>
        </DialogHeader>
      </DialogContent>
    </Dialog>
  );
}
