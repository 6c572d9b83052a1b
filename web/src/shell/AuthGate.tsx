// Chooses the screen: loading while signing in or out, the main layout when signed in, else
// the sign-in screens with their navigation.
import { useCallback, useState } from 'react';
import { LoginForm } from '../auth/LoginForm';
import type { Navigate, Screen } from '../auth/navigation';
import { ResetApplicationButton } from '../auth/ResetApplicationButton';
import { ResetPasswordForm } from '../auth/ResetPasswordForm';
import { SignUpForm } from '../auth/SignUpForm';
import { messageOf } from '../auth/errorMessage';
import { useAuth } from '../auth/useAuth';
import { LoadingScreen } from './LoadingScreen';
import { MainLayout } from './MainLayout';

export function AuthGate() {
  const { loading, isAuthenticated, resetApp } = useAuth();
  const [screen, setScreen] = useState<Screen>('login');
  const [prefill, setPrefill] = useState('');
  const [message, setMessage] = useState('');

  const navigate: Navigate = useCallback((next, params) => {
    if (next === 'login') {
      if (params?.email) setPrefill(params.email);
      if (params?.message) setMessage(params.message);
    } else {
      setPrefill('');
      setMessage('');
    }
    setScreen(next);
  }, []);

  const resetFromLogin = async () => {
    try {
      await resetApp();
      setPrefill('');
      setMessage('');
      setScreen('login');
    } catch (failure) {
      console.error('Error during reset:', messageOf(failure, 'Reset failed'));
      throw failure;
    }
  };

  if (loading) return <LoadingScreen message="Authenticating..." />;
  if (isAuthenticated) return <MainLayout />;
  if (screen === 'signup') return <SignUpForm navigate={navigate} />;
  if (screen === 'reset-password') return <ResetPasswordForm navigate={navigate} />;
  return (
    <div className="relative">
      <div className="absolute left-4 top-4 z-10">
        <ResetApplicationButton reset={resetFromLogin} />
      </div>
      <LoginForm navigate={navigate} email={prefill} message={message} />
    </div>
  );
}
