// Brings the reference files into place at start-up and shows each file's progress on its row;
// hands over to the main window once every file is ready, and says so when that failed.
import { failureNotice, failureText, type FailureNotice } from './failureNotice';
import { hostApi, type HostApi, type HostEvent } from '../platform/hostApi';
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

// Online: download_resources, then the hand-over to the main window.
async function provisionOnline(api: HostApi, notice: FailureNotice): Promise<boolean> {
  try {
    await api.invoke('download_resources', {});
    console.log('All files downloaded, verified, and decompressed.');
    await api.invoke('close_splashscreen', {});
    return true;
  } catch (error) {
    console.error('Failed to download resources:', error);
    notice.show(failureText(error), false);
    return false;
  }
}

export const NOT_IN_PLACE = 'These reference files are not in place yet: ';

// Offline nothing can be fetched: the page hands over when every file is in place already, and
// otherwise says which files are missing and waits for the connection.
async function provisionOffline(api: HostApi, notice: FailureNotice): Promise<boolean> {
  console.warn('No internet connection detected. Skipping download.');
  try {
    const missing = await api.invoke('resources_in_place', {});
    if (!Array.isArray(missing)) throw new Error(`Unexpected reply to resources_in_place: ${failureText(missing)}`);
    if (missing.length > 0) {
      notice.show(NOT_IN_PLACE + missing.join(', '), true);
      return false;
    }
    console.log('Every reference file is in place.');
    await api.invoke('close_splashscreen', {});
    return true;
  } catch (error) {
    console.error('Failed to check the resources:', error);
    notice.show(failureText(error), true);
    return false;
  }
}

// Resolves when the first pass has ended: handed over, or stopped with the notice shown. After
// that the page tries again when the user asks and when the view comes online.
export async function startProvisioning(win: Window): Promise<void> {
  const api = hostApi(win);
  if (!api) {
    console.error('The host API is not available; the reference files cannot be set up.');
    return;
  }
  listenForProgress(api, win.document);

  const notice = failureNotice(win.document);
  let running: Promise<boolean> | null = null;
  let failed = false;
  const attempt = (): Promise<boolean> => {
    if (running) return running;
    notice.hide();
    const offline = !win.navigator.onLine;
    running = (offline ? provisionOffline(api, notice) : provisionOnline(api, notice)).then((handedOver) => {
      running = null;
      failed = !handedOver;
      // the view came online while the offline pass ran: its "online" event has gone by
      if (failed && offline && win.navigator.onLine) void attempt();
      return handedOver;
    });
    return running;
  };
  notice.onTryAgain(() => void attempt());
  win.addEventListener('online', () => {
    if (failed) void attempt();
  });
  await attempt();
}
