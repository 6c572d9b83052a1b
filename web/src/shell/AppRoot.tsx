// The main page's root: connects the local database once per page load, offers updates, and
// renders the providers around AuthGate.
import { useEffect, useState } from 'react';
import { SyncDatabaseProvider } from '../sync/DatabaseContext';
import { SyncDatabase, connectSyncDatabase } from '../sync/syncDatabase';
import { THEME_STORAGE_KEY, ThemeProvider } from '../theme/ThemeProvider';
import { Toaster } from '../ui/Toaster';
import { ToastProvider } from '../ui/Toast';
import { TooltipProvider } from '../ui/Tooltip';
import { AuthGate } from './AuthGate';
import { checkForAppUpdate } from './checkForAppUpdate';
import { DnaLoadingIcon } from './DnaLoadingIcon';

// Lives as long as the page: a second mount of the root does not connect again.
let connectionStarted = false;

export function AppRoot() {
  const [ready, setReady] = useState(connectionStarted);

  useEffect(() => {
    void checkForAppUpdate();
    if (connectionStarted) {
      setReady(true);
      return;
    }
    connectionStarted = true;
    void connectSyncDatabase().then(() => setReady(true));
  }, []);

  if (!ready) {
    return (
      <div className="flex h-screen w-screen items-center justify-center bg-background">
        <DnaLoadingIcon width={100} height={100} text="Initializing Brinewell" />
      </div>
    );
  }
  return (
    <SyncDatabaseProvider database={SyncDatabase.getInstance()}>
      <ThemeProvider defaultTheme="system" storageKey={THEME_STORAGE_KEY}>
        <ToastProvider>
          <TooltipProvider>
            <AuthGate />
            <Toaster />
          </TooltipProvider>
        </ToastProvider>
      </ThemeProvider>
    </SyncDatabaseProvider>
  );
}
