import { Loader2, RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../ui/Button';
import { toast } from '../ui/toastStore';
import { Tooltip, TooltipContent, TooltipTrigger } from '../ui/Tooltip';
import { messageOf } from './errorMessage';
import { useLeaveGuard } from './useLeaveGuard';

export function ResetApplicationButton({ reset }: { reset: () => Promise<void> | void }) {
  const [busy, setBusy] = useState(false);
  const guard = useLeaveGuard('reset');

  const run = async () => {
    setBusy(true);
    try {
      // a reset the user called off after changes could not be uploaded does nothing
      if (!(await guard.confirm())) return;
      await reset();
      toast({ title: 'Reset completed successfully' });
    } catch (failure) {
      console.error('Reset failed:', messageOf(failure, 'Reset failed'));
      toast({ title: 'Reset failed. Please try again.', variant: 'destructive' });
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      {guard.dialog}
      <Tooltip>
        <TooltipTrigger asChild>
          <Button variant="ghost" size="icon" aria-label="Reset Application" disabled={busy} onClick={run}>
            {busy ? <Loader2 className="animate-spin" /> : <RefreshCw />}
          </Button>
        </TooltipTrigger>
        <TooltipContent>Reset Application</TooltipContent>
      </Tooltip>
    </>
  );
}
