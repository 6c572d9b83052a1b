import { Loader2 } from 'lucide-react';

// The detail line under the heading: the first rule whose word the message holds.
const DETAILS: readonly [string, string][] = [
  ['Authenticating', 'Verifying your credentials and retrieving your user profile...'],
  ['Loading your profile', 'Setting up your workspace and preparing the application...'],
  ['Syncing', 'Retrieving and synchronizing your data with the server...'],
];

export function loadingDetail(message: string): string {
  return DETAILS.find(([word]) => message.includes(word))?.[1] ?? 'Preparing your workspace...';
}

export function LoadingScreen({
  message = 'Loading application...',
  showRefreshHint = true,
  size = 44,
}: {
  message?: string;
  showRefreshHint?: boolean;
  size?: number;
}) {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-4 bg-background p-6 text-center">
      <Loader2 className="animate-spin text-primary" style={{ width: size, height: size }} aria-hidden />
      <h2 className="text-xl font-semibold tracking-tight">{message}</h2>
      <p className="text-sm text-muted-foreground">{loadingDetail(message)}</p>
      {showRefreshHint && <p className="text-xs text-muted-foreground/80">This should take no longer than a minute...</p>}
    </div>
  );
}
