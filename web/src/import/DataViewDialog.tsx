// The view a tile opens on a finished run's rows: the cast's profile or the ammonia details in a
// dialog titled with the tile's label, or the taxonomy analysis, which is its own dialog.
import type { DataType } from '../db/schema/enums';
import { Dialog, DialogContent, DialogHeader, DialogTitle } from '../ui/Dialog';
import { AmmoniaDetails, CtdProfileView, TaxonomyAnalysisDialog } from '../views';
import type { AmmoniaRow } from '../views/ammonia/AmmoniaDetails';
import type { ReportRow } from '../views/taxonomy/analysis';

export interface DataViewDialogProps {
  dataType: DataType;
  rows: readonly Record<string, unknown>[];
  title: string;
  sampleId: string;
  open: boolean;
  onClose(): void;
  /** Where focus goes once the view has closed: the control that opened it. */
  returnFocus?(): void;
}

export function DataViewDialog({ dataType, rows, title, sampleId, open, onClose, returnFocus }: DataViewDialogProps) {
  const onCloseAutoFocus = (event: Event) => {
    if (!returnFocus) return;
    event.preventDefault();
    returnFocus();
  };
  if (dataType === 'sequence') {
    // mounted while open only: a view opened again starts from its first tab
    if (!open) return null;
    return (
      <TaxonomyAnalysisDialog
        data={rows as unknown as readonly ReportRow[]}
        sampleId={sampleId}
        open
        onClose={(next) => !next && onClose()}
        onCloseAutoFocus={onCloseAutoFocus}
      />
    );
  }
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent
        className={dataType === 'ctd' ? 'max-h-[90vh] w-[min(72rem,95vw)] max-w-none overflow-auto' : 'w-auto max-w-[90vw]'}
        onCloseAutoFocus={onCloseAutoFocus}
      >
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        {dataType === 'ctd' ? <CtdProfileView data={rows} /> : <AmmoniaDetails data={rows as unknown as readonly AmmoniaRow[]} />}
      </DialogContent>
    </Dialog>
  );
}
