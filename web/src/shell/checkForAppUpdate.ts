// Offers an available update once per page load and installs it when the user agrees. The
// prompt waits until the main window is on screen: while the splash window is still provisioning
// the reference data, the main window is hidden and a prompt would open over the splash.
import { invokeHost, rejectionText, type HostInvoke } from '../platform/host';
import { whenPageShown } from './whenPageShown';

interface UpdateCheck {
  available?: boolean;
  rid?: number;
  version?: string;
  body?: string | null;
}

export function updateMessage(version: string, body: string | null | undefined): string {
  return `\nUpdate to ${version} is available!\nRelease notes: ${body ?? ''}\n        `;
}

export async function checkForAppUpdate(invoke: HostInvoke = invokeHost, shown: () => Promise<void> = whenPageShown): Promise<void> {
  try {
    const update = (await invoke('plugin:updater|check', {})) as UpdateCheck | null;
    if (!update?.available) return;
    await shown();
    const agreed = await invoke('plugin:dialog|ask', {
      message: updateMessage(update.version ?? '', update.body),
      title: 'Update Now!',
      kind: 'info',
      yesButtonLabel: 'Update',
      noButtonLabel: 'Cancel',
    });
    if (agreed !== true) return;
    await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: 'update-download-progress' });
    await invoke('plugin:process|restart', {});
  } catch (failure) {
    console.error('Update failed:', rejectionText(failure));
  }
}
