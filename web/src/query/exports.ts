// The charts of the current grouping as a PNG image or an A4 PDF page, written where the user
// chooses through the host's save dialog and file system. Nothing is shown to the user: success
// is logged, and a failed capture or write ends the export quietly.
import { invokeHost, rejectionText, type HostInvoke } from '../platform/host';

/** A4 portrait in points. */
export const A4_POINTS = { width: 595, height: 842 } as const;
const CAPTURE_BACKGROUND = '#333333';

export interface ExportDeps {
  invoke: HostInvoke;
  capture(element: HTMLElement): Promise<string>;
  pdfOf(pngDataUrl: string): Promise<Uint8Array>;
}

/** Renders the element to a PNG data URL (html-to-image). */
async function capturePng(element: HTMLElement): Promise<string> {
  const { toPng } = await import('html-to-image');
  return toPng(element, { backgroundColor: CAPTURE_BACKGROUND, cacheBust: true });
}

/** One A4 page with the image stretched over it (jsPDF). */
async function pdfPage(png: string): Promise<Uint8Array> {
  const { jsPDF } = await import('jspdf');
  const doc = new jsPDF({ orientation: 'portrait', unit: 'pt', format: 'a4' });
  doc.addImage(png, 'PNG', 0, 0, A4_POINTS.width, A4_POINTS.height);
  return new Uint8Array(doc.output('arraybuffer'));
}

export const defaultExportDeps: ExportDeps = { invoke: invokeHost, capture: capturePng, pdfOf: pdfPage };

export function bytesOfDataUrl(url: string): Uint8Array {
  const base64 = url.slice(url.indexOf(',') + 1);
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

async function saveBytes(deps: ExportDeps, filter: { name: string; extensions: string[] }, bytes: Uint8Array): Promise<string | null> {
  const path = (await deps.invoke('plugin:dialog|save', { options: { filters: [filter] } })) as string | null;
  if (!path) return null;
  await deps.invoke('plugin:fs|write_file', { path, data: bytes });
  return path;
}

export async function exportPng(element: HTMLElement | null, deps: ExportDeps = defaultExportDeps): Promise<void> {
  if (!element) return;
  try {
    const png = bytesOfDataUrl(await deps.capture(element));
    const path = await saveBytes(deps, { name: 'Image', extensions: ['png'] }, png);
    if (path) console.log('Charts saved to: ' + path);
  } catch (failure) {
    console.error('PNG export failed:', rejectionText(failure));
  }
}

export async function exportPdf(element: HTMLElement | null, deps: ExportDeps = defaultExportDeps): Promise<void> {
  if (!element) return;
  try {
    const pdf = await deps.pdfOf(await deps.capture(element));
    const path = await saveBytes(deps, { name: 'PDF', extensions: ['pdf'] }, pdf);
    if (path) console.log('PDF saved to: ' + path);
  } catch (failure) {
    console.error('PDF export failed:', rejectionText(failure));
  }
}
