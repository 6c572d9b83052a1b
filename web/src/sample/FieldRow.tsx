import type { ReactNode } from 'react';
import { Label } from '../ui/Label';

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
