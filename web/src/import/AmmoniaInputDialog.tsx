// The form in which a researcher types a measured ammonia concentration.
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button } from '../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Input } from '../ui/Input';

export interface AmmoniaInputDialogProps {
  open: boolean;
  onClose(): void;
  onSubmit(value: number): void;
  isProcessing?: boolean;
}

export const INVALID_AMMONIA = 'Please enter a valid positive number for ammonia';

/** The typed text as a decimal number, or null when it is none or below 0 (0 is accepted). */
export function ammoniaValueOf(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

export function AmmoniaInputDialog({ open, onClose, onSubmit, isProcessing = false }: AmmoniaInputDialogProps) {
  const [text, setText] = useState('');
  // However the form closes (also when the tile closes it after a stored value), it opens empty.
  useEffect(() => {
    if (!open) setText('');
  }, [open]);
  const close = () => {
    setText('');
    onClose();
  };
  const submit = () => {
    const value = ammoniaValueOf(text);
    if (value === null) {
      window.alert(INVALID_AMMONIA);
      return;
    }
    onSubmit(value);
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Nutrient Ammonia</DialogTitle>
          <DialogDescription>Please enter your measured ammonia concentration in mg/L:</DialogDescription>
        </DialogHeader>
        <form
          className="grid gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
          noValidate
        >
          <Input
            aria-label="Ammonia (mg/L)"
            type="number"
            step="any"
            required
            value={text}
            disabled={isProcessing}
            onChange={(event) => setText(event.target.value)}
            autoFocus
          />
          <DialogFooter>
            <Button type="button" variant="outline" onClick={close} disabled={isProcessing}>
              Cancel
            </Button>
            <Button type="submit" disabled={isProcessing} aria-label="Submit">
              {isProcessing ? <Loader2 className="animate-spin" /> : 'Submit'}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
