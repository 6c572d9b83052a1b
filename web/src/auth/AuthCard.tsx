// The card every sign-in screen sits in, centred on the window.
import type { InputHTMLAttributes, ReactNode } from 'react';
import { Card, CardContent, CardHeader, CardTitle } from '../ui/Card';
import { Alert, AlertDescription, AlertTitle } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { Label } from '../ui/Label';

export function AuthCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="flex min-h-screen w-full items-center justify-center bg-gradient-to-b from-background to-muted/40 p-4">
      <Card className="w-full max-w-[28rem]">
        <CardHeader>
          <p className="text-xs font-semibold uppercase tracking-[0.2em] text-muted-foreground">Brinewell</p>
          <CardTitle>{title}</CardTitle>
        </CardHeader>
        <CardContent>{children}</CardContent>
      </Card>
    </div>
  );
}

export function FormAlert({ title, text, variant }: { title: string; text: string; variant?: 'default' | 'destructive' | 'success' }) {
  return (
    <Alert variant={variant}>
      <AlertTitle>{title}</AlertTitle>
      <AlertDescription>{text}</AlertDescription>
    </Alert>
  );
}

/** The question under a form with the link button to another screen. */
export function SwitchScreen({ question, action, disabled, onClick }: { question: string; action: string; disabled?: boolean; onClick(): void }) {
  return (
    <p className="text-center text-sm text-muted-foreground">
      {question}
      <Button type="button" variant="link" className="px-1" disabled={disabled} onClick={onClick}>
        {action}
      </Button>
    </p>
  );
}

/** One field of a sign-in screen: its label above its input. */
export function LabelledInput({ id, label, ...props }: InputHTMLAttributes<HTMLInputElement> & { id: string; label: string }) {
  return (
    <div className="grid gap-2">
      <Label htmlFor={id}>{label}</Label>
      <Input id={id} {...props} />
    </div>
  );
}

/** The e-mail address field of the sign-in screens. */
export function EmailInput({ id, value, onValue, disabled }: { id: string; value: string; onValue(value: string): void; disabled?: boolean }) {
  return (
    <LabelledInput
      id={id}
      label="Email"
      name="email"
      aria-label="email"
      type="email"
      autoComplete="email"
      required
      disabled={disabled}
      value={value}
      onChange={(e) => onValue(e.target.value)}
    />
  );
}
