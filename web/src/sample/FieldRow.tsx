import type { ReactNode } from 'react';
import { Label } from '../ui/Label';
import { Switch } from '../ui/Switch';

/** One labelled line of the sample card. */
export function FieldRow({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[9rem_1fr] items-start gap-3 py-1.5">
      <Label htmlFor={htmlFor} className="pt-2.5 text-muted-foreground">
        {label}
      </Label>
      <div className="min-w-0">{children}</div>
    </div>
  );
}

export function ReadOnlyValue({ children }: { children: ReactNode }) {
  return <p className="min-h-9 break-words py-2 text-sm">{children}</p>;
}

/** A labelled on/off line of the sample card. */
export function SwitchRow({
  label,
  id,
  disabled,
  checked,
  onCheckedChange,
}: {
  label: string;
  id: string;
  disabled: boolean;
  checked: boolean;
  onCheckedChange(on: boolean): void;
}) {
  return (
    <FieldRow label={label} htmlFor={id}>
      <div className="py-2">
        <Switch id={id} disabled={disabled} checked={checked} onCheckedChange={onCheckedChange} />
      </div>
    </FieldRow>
  );
}
