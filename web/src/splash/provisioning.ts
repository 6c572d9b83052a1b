// Brings the reference files into place at start-up and shows each file's progress on its row;
// hands over to the main window once every file is ready.
import { hostApi, type HostApi, type HostEvent } from './hostApi';
import { progressIdFromName, statusIdFromName } from './ids';
import { PROGRESS_PHASES, percentOf, statusText, type ProgressPhase } from './progressText';

function showProgress(doc: Document, phase: ProgressPhase, event: HostEvent): void {
  const payload = event?.payload as Record<string, unknown> | null | undefined;
  const fileName = payload?.file_name;
  if (typeof fileName !== 'string') return;
  const bar = doc.getElementById(progressIdFromName(fileName)) as HTMLProgressElement | null;
  const status = doc.getElementById(statusIdFromName(fileName));
  if (!bar || !status) return; // no row for this file
  const done = Number(payload?.[phase.done]);
  const total = Number(payload?.[phase.total]);
  if (!Number.isFinite(done) || !Number.isFinite(total)) return;
  const percent = percentOf(done, total);
  bar.value = percent;
  status.textContent = statusText(phase.label, percent);
}

function listenForProgress(api: HostApi, doc: Document): void {
  // The registrations go on in the background; provisioning does not wait for them.
  for (const phase of PROGRESS_PHASES) {
    api.event
      .listen(phase.event, (event) => showProgress(doc, phase, event))
      .catch((error: unknown) => console.error(`Failed to listen for ${phase.event}:`, error));
  }
}

// Resolves when the page has nothing more to do: handed over, offline, or after a failure.
export async function startProvisioning(win: Window): Promise<void> {
  const api = hostApi(win);
  if (!api) {
    console.error('The host API is not available; the reference files cannot be set up.');
    return;
  }
  listenForProgress(api, win.document);

  if (!win.navigator.onLine) {
    console.warn('No internet connection detected. Skipping download.');
    return;
  }
  try {
    await api.invoke('download_resources', {});
    console.log('All files downloaded, verified, and decompressed.');
    await api.invoke('close_splashscreen', {});
  } catch (error) {
    console.error('Failed to download resources:', error);
  }
}
