// The account panel over the test page's database, in the application's own styles, open, with
// the loading screen in its place while a sign-out runs, as the main layout shows them.
import { createRoot } from 'react-dom/client';
import '../../src/index.css';
import { AccountPanel } from '../../src/auth/AccountPanel';
import { useLeavingStep } from '../../src/auth/leavingStep';
import { useAuthStore } from '../../src/state/authStore';
import { useUiStore } from '../../src/state/uiStore';
import { SyncDatabaseProvider } from '../../src/sync/DatabaseContext';
import type { LocalReplica } from '../../src/sync/localReplica';
import { TooltipProvider } from '../../src/ui/Tooltip';

function Account() {
  const step = useLeavingStep((s) => s.step);
  const signedIn = useAuthStore((s) => s.user !== null);
  return (
    <>
      <p data-testid="account-state">{step ?? (signedIn ? 'signed in' : 'signed out')}</p>
      <AccountPanel />
    </>
  );
}

export function showAccount(database: LocalReplica): void {
  const container = document.createElement('div');
  document.body.append(container);
  createRoot(container).render(
    <SyncDatabaseProvider database={database}>
      <TooltipProvider>
        <Account />
      </TooltipProvider>
    </SyncDatabaseProvider>,
  );
  (window as unknown as { openAccount: () => void }).openAccount = () => useUiStore.getState().setShowAccountActions(true);
}
