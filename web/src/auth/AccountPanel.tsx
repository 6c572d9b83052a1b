import { useUiStore } from '../state/uiStore';
import { Button } from '../ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { messageOf } from './errorMessage';
import { ResetApplicationButton } from './ResetApplicationButton';
import { useAuth } from './useAuth';
import { useLeaveGuard } from './useLeaveGuard';

const capitalised = (text: string | null | undefined): string => (text ? text.charAt(0).toUpperCase() + text.slice(1) : '');

function Line({ label, value }: { label: string; value: string }) {
  return (
    <p className="flex justify-between gap-4 border-b py-2 text-sm last:border-b-0">
      <span className="font-medium text-muted-foreground">{label}</span>
      <span className="text-right">{value}</span>
    </p>
  );
}

export function AccountPanel() {
  const open = useUiStore((s) => s.showAccountActions);
  const setOpen = useUiStore((s) => s.setShowAccountActions);
  const { user, userProfile, organization, resetApp, logout } = useAuth();
  const signOutGuard = useLeaveGuard('sign-out');
  const lastSignIn = user?.last_sign_in_at ? new Date(user.last_sign_in_at).toLocaleString() : 'N/A';

  const reset = async () => {
    try {
      await resetApp();
      // the panel belongs to the user who has just been reset away; the next sign-in starts without it
      setOpen(false);
    } catch (failure) {
      console.error('Error during reset:', messageOf(failure, 'Reset failed'));
      throw failure;
    }
  };

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent onOpenAutoFocus={(event) => event.preventDefault()} className="max-w-md">
        <DialogHeader>
          <DialogTitle>Account</DialogTitle>
          <DialogDescription className="sr-only">Who is signed in</DialogDescription>
        </DialogHeader>
        <div data-testid="account-lines">
          <Line label="Email: " value={user?.email ?? ''} />
          <Line label="User Type: " value={capitalised(userProfile?.user_role)} />
          <Line label="Organization: " value={capitalised(organization?.name)} />
          <Line label="Last Sign In: " value={lastSignIn} />
        </div>
        <DialogFooter className="items-center sm:justify-between">
          <ResetApplicationButton reset={reset} />
          <Button
            variant="destructive"
            onClick={async () => {
              if (!(await signOutGuard.confirm())) return;
              void logout().catch(() => undefined);
              setOpen(false);
            }}
          >
            Logout
          </Button>
        </DialogFooter>
        {signOutGuard.dialog}
      </DialogContent>
    </Dialog>
  );
}
