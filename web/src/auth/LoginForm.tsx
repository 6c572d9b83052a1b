import { useState, type FormEvent } from 'react';
import { Button } from '../ui/Button';
import { AuthCard, EmailInput, FormAlert, LabelledInput, SwitchScreen } from './AuthCard';
import type { Navigate } from './navigation';
import { useAuth } from './useAuth';

export function LoginForm({ navigate, email: prefill = '', message = '' }: { navigate: Navigate; email?: string; message?: string }) {
  const { login, error: storeError } = useAuth();
  const [email, setEmail] = useState(prefill);
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const shown = error || storeError;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    if (!email || !password) {
      setError('Please enter both email and password');
      return;
    }
    // The screen comes back newly made after a failure, with the store's error and, as its
    // prefill, the address typed here.
    navigate('login', { email });
    await login(email, password).catch(() => undefined);
  };

  return (
    <AuthCard title="Login">
      <form onSubmit={submit} className="grid gap-4">
        {message && <FormAlert title="Info" text={message} />}
        {shown && <FormAlert title="Error" text={shown} variant="destructive" />}
        <EmailInput id="login-email" value={email} onValue={setEmail} />
        <LabelledInput
          id="login-password"
          label="Password"
          name="password"
          aria-label="password"
          type="password"
          autoComplete="current-password"
          required
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <div className="flex flex-col gap-2 pt-2">
          <Button type="submit" className="w-full">
            Login
          </Button>
          <Button type="button" variant="link" onClick={() => navigate('reset-password')}>
            Forgot your password?
          </Button>
          <SwitchScreen question="Don't have an account?" action="Sign Up" onClick={() => navigate('signup')} />
        </div>
      </form>
    </AuthCard>
  );
}
