import { Loader2 } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { Button } from '../ui/Button';
import { AuthCard, EmailInput, FormAlert, SwitchScreen } from './AuthCard';
import { messageOf } from './errorMessage';
import type { Navigate } from './navigation';
import { useAuth } from './useAuth';

export function ResetPasswordForm({ navigate }: { navigate: Navigate }) {
  const { resetPassword } = useAuth();
  const [email, setEmail] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setMessage(null);
    setBusy(true);
    try {
      await resetPassword(email);
      setMessage('Password reset email sent. Check your inbox.');
      setSent(true);
    } catch (failure) {
      console.error('Reset Password error:', messageOf(failure, 'An unexpected error occurred'));
      setError(messageOf(failure, 'An unexpected error occurred'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthCard title="Reset Password">
      <form onSubmit={submit} className="grid gap-4">
        {error && <FormAlert title="Error" text={error} variant="destructive" />}
        {message && <FormAlert title="Success" text={message} variant="success" />}
        <EmailInput id="reset-email" value={email} onValue={setEmail} disabled={busy || sent} />
        <div className="flex flex-col gap-2 pt-2">
          <Button type="submit" className="w-full" disabled={busy || sent}>
            {busy ? (
              <>
                <Loader2 className="animate-spin" />
                Sending...
              </>
            ) : (
              'Reset Password'
            )}
          </Button>
          <SwitchScreen question="Remember your password?" action="Log In" disabled={busy} onClick={() => navigate('login')} />
        </div>
      </form>
    </AuthCard>
  );
}
