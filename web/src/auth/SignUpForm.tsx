import { Check, Loader2, X } from 'lucide-react';
import { useState, type FormEvent, type InputHTMLAttributes } from 'react';
import { backendConnector } from '../sync/backendConnector';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { Label } from '../ui/Label';
import { AuthCard, FormAlert, SwitchScreen } from './AuthCard';
import { messageOf } from './errorMessage';
import type { Navigate } from './navigation';
import { isValidConfirmation, isValidEmail, isValidPassword, PASSWORD_RULE } from './signUpValidity';

const GREEN = 'rgb(34, 197, 94)';
const RED = 'rgb(239, 68, 68)';

export const SIGN_UP_MESSAGE = 'Sign-up successful! Please check your email to confirm your account before logging in.';

function MarkedInput({
  id,
  label,
  valid,
  hint,
  value,
  ...props
}: InputHTMLAttributes<HTMLInputElement> & { id: string; label: string; valid: boolean; hint: string | null; value: string }) {
  const marked = value !== '';
  const colour = valid ? GREEN : RED;
  return (
    <div className="grid gap-2">
      <Label htmlFor={id}>{label}</Label>
      <div className="relative">
        <Input
          id={id}
          value={value}
          required
          className="pr-9"
          style={marked ? { borderColor: colour } : undefined}
          data-valid={marked ? String(valid) : undefined}
          {...props}
        />
        {marked && (
          <span className="pointer-events-none absolute inset-y-0 right-3 flex items-center" style={{ color: colour }} aria-hidden>
            {valid ? <Check className="h-4 w-4" /> : <X className="h-4 w-4" />}
          </span>
        )}
      </div>
      {marked && !valid && hint && (
        <p className="text-xs" style={{ color: RED }}>
          {hint}
        </p>
      )}
    </div>
  );
}

export function SignUpForm({ navigate }: { navigate: Navigate }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [marks, setMarks] = useState({ email: false, password: false, confirmation: false });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const changeEmail = (next: string) => {
    setEmail(next);
    setMarks((m) => ({ ...m, email: isValidEmail(next) }));
  };
  const changePassword = (next: string) => {
    setPassword(next);
    setMarks((m) => ({ ...m, password: isValidPassword(next), confirmation: isValidConfirmation(next, confirmation) }));
  };
  const changeConfirmation = (next: string) => {
    setConfirmation(next);
    setMarks((m) => ({ ...m, confirmation: isValidConfirmation(password, next) }));
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    if (!email || !password) {
      setError('Email and password are required.');
      return;
    }
    if (password !== confirmation) {
      setError('Passwords do not match.');
      return;
    }
    setBusy(true);
    try {
      await backendConnector.signUp(email, password);
      navigate('login', { email, message: SIGN_UP_MESSAGE });
    } catch (failure) {
      console.error('Sign-up error:', messageOf(failure, 'An unexpected error occurred'));
      setError(messageOf(failure, 'An unexpected error occurred'));
      setBusy(false);
    }
  };

  const fields = [
    {
      id: 'signup-email',
      label: 'Email',
      name: 'email',
      type: 'email',
      autoComplete: 'email',
      value: email,
      valid: marks.email,
      hint: 'Please enter a valid email address',
      change: changeEmail,
    },
    {
      id: 'signup-password',
      label: 'Password',
      name: 'password',
      type: 'password',
      autoComplete: 'new-password',
      value: password,
      valid: marks.password,
      hint: PASSWORD_RULE,
      change: changePassword,
    },
    {
      id: 'signup-confirmation',
      label: 'Confirm Password',
      name: 'confirm password',
      type: 'password',
      autoComplete: 'new-password',
      value: confirmation,
      valid: marks.confirmation,
      // a confirmation equal to a password that breaks the rule is marked too, and the
      // password's own hint says why
      hint: confirmation === password ? null : 'Passwords must match',
      change: changeConfirmation,
    },
  ];

  return (
    <AuthCard title="Sign Up">
      <form onSubmit={submit} className="grid gap-4">
        {error && <FormAlert title="Error" text={error} variant="destructive" />}
        {fields.map(({ id, label, name, type, autoComplete, value, valid, hint, change }) => (
          <MarkedInput
            key={id}
            id={id}
            label={label}
            aria-label={name}
            type={type}
            autoComplete={autoComplete}
            value={value}
            valid={valid}
            hint={hint}
            disabled={busy}
            onChange={(e) => change(e.target.value)}
          />
        ))}
        <div className="flex flex-col gap-2 pt-2">
          <Button type="submit" className="w-full" disabled={busy}>
            {busy ? (
              <>
                <Loader2 className="animate-spin" />
                Signing Up...
              </>
            ) : (
              'Sign Up'
            )}
          </Button>
          <SwitchScreen question="Already have an account?" action="Log In" disabled={busy} onClick={() => navigate('login')} />
        </div>
      </form>
    </AuthCard>
  );
}
