// Chooses the screen: loading while signing in or out, the main layout when signed in, else
// the sign-in screens with their navigation.
import { useCallback, useEffect, useRef, useState } from 'react';
import { LoginForm } from '../auth/LoginForm';
import type { Navigate, NavigationParams, Screen } from '../auth/navigation';
import { ResetApplicationButton } from '../auth/ResetApplicationButton';
import { ResetPasswordForm } from '../auth/ResetPasswordForm';
import { SignUpForm } from '../auth/SignUpForm';
import { messageOf } from '../auth/errorMessage';
import { useAuth } from '../auth/useAuth';
import { useLeavingStep } from '../auth/leavingStep';
import { useToastStore } from '../ui/toastStore';
import { LoadingScreen } from './LoadingScreen';
import { MainLayout } from './MainLayout';
import { useUiStore } from '../state/uiStore';

export interface GateState {
  screen: Screen;
  prefill: string;
  message: string;
}

export const INITIAL_GATE: GateState = { screen: 'login', prefill: '', message: '' };

/** Going to "login" fills in the non-empty parameters; any other screen empties both. */
export function navigated(state: GateState, screen: Screen, params?: NavigationParams): GateState {
  if (screen !== 'login') return { screen, prefill: '', message: '' };
  return { screen, prefill: params?.email || state.prefill, message: params?.message || state.message };
}

export function AuthGate() {
  const { loading, isAuthenticated, resetApp } = useAuth();
  const leavingStep = useLeavingStep((s) => s.step);
  const [{ screen, prefill, message }, setGate] = useState<GateState>(INITIAL_GATE);

  const navigate: Navigate = useCallback((next, params) => setGate((state) => navigated(state, next, params)), []);

  // Signing out (or resetting) ends the user's page as well as their data: the next user finds
  // neither their address, their messages, their selections and filters, nor their toast. The
  // screens' own state changes before they are drawn again, the page-wide stores right after.
  const [signedIn, setSignedIn] = useState(isAuthenticated);
  if (signedIn !== isAuthenticated) {
    setSignedIn(isAuthenticated);
    if (!isAuthenticated) setGate(INITIAL_GATE);
  }
  const wasSignedIn = useRef(isAuthenticated);
  useEffect(() => {
    const signedOut = wasSignedIn.current && !isAuthenticated;
    wasSignedIn.current = isAuthenticated;
    if (!signedOut) return;
    useUiStore.getState().resetUi();
    useToastStore.setState({ current: null });
  }, [isAuthenticated]);

  const resetFromLogin = async () => {
    try {
      await resetApp();
      setGate(INITIAL_GATE);
    } catch (failure) {
      console.error('Error during reset:', messageOf(failure, 'Reset failed'));
      throw failure;
    }
  };

  // A sign-out says what it does, since its erasure takes as long as the local data is large.
  if (loading) return leavingStep ? <LoadingScreen message={leavingStep} showRefreshHint={false} /> : <LoadingScreen message="Authenticating..." />;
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
