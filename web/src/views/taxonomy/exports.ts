// The analysis's two exports: the analysis as JSON and the sample's raw reads as FASTQ, both saved
// where the user picks through the host's save dialog.
import { invokeHost, type HostInvoke } from '../../platform/host';
import { toast } from '../../ui/toastStore';
import { rankGroups, summarize, type RankGroup, type ReportRow, type Summary } from './analysis';
import { writeFastqFile } from './fastqFile';
import { rawFastqPages, type TableReader } from './queries';

export interface AnalysisExport {
  summary: Summary;
  taxonomy: RankGroup[];
  rawData: readonly ReportRow[];
  metadata: { exportDate: string; totalReads: number; classificationRate: number };
}

export function analysisExport(rows: readonly ReportRow[], now: Date): AnalysisExport {
  const { totalReads, classifiedReads, unclassifiedReads, classificationRate, uniqueTaxa } = summarize(rows);
  return {
    summary: { totalReads, classifiedReads, unclassifiedReads, classificationRate, uniqueTaxa },
    taxonomy: rankGroups(rows),
    rawData: rows,
    metadata: { exportDate: now.toISOString(), totalReads, classificationRate },
  };
}

export const analysisFileName = (now: Date) => `kraken-analysis-${now.toISOString().slice(0, 10)}.json`;
export const fastqFileName = (sampleId: string) => `sample-${sampleId}.fastq`;

/** The chosen path, or null when the dialog was cancelled. */
async function chooseSavePath(invoke: HostInvoke, filter: { name: string; extensions: string[] }, defaultPath: string): Promise<string | null> {
  const picked = await invoke('plugin:dialog|save', { options: { filters: [filter], defaultPath } });
  return typeof picked === 'string' && picked !== '' ? picked : null;
}

const writeText = (invoke: HostInvoke, path: string, data: string) => invoke('plugin:fs|write_text_file', { path, data });

/** A failure's own message, or none. */
function messageOf(failure: unknown): string | undefined {
  if (failure instanceof Error) return failure.message || undefined;
  if (typeof failure === 'string') return failure || undefined;
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

export async function exportAnalysis(rows: readonly ReportRow[], invoke: HostInvoke = invokeHost, now = new Date()): Promise<void> {
  try {
    const path = await chooseSavePath(invoke, { name: 'JSON', extensions: ['json'] }, analysisFileName(now));
    if (!path) return;
    await writeText(invoke, path, JSON.stringify(analysisExport(rows, now), null, 2));
    toast({ title: 'Analysis data exported successfully', variant: 'default' });
  } catch (failure) {
    console.error('Export failed:', failure);
    toast({ title: 'Export failed', description: messageOf(failure) ?? 'Unknown export error', variant: 'destructive' });
  }
}

/**
 * The sample's raw reads as one FASTQ file. The first page of reads comes before the dialog (a
 * sample without reads fails at once); the file is then written page by page as the rest arrive,
 * so neither the rows nor the text of a large run are ever held whole.
 */
export async function downloadFastq(client: TableReader, sampleId: string, invoke: HostInvoke = invokeHost): Promise<void> {
  try {
    const pages = rawFastqPages(client, sampleId);
    const first = await pages.next();
    if (first.done) throw new Error(`No FASTQ rows found for sample_id_fastq = ${sampleId}`);
    const path = await chooseSavePath(invoke, { name: 'FASTQ', extensions: ['fastq'] }, fastqFileName(sampleId));
    if (!path) return;
    await writeFastqFile(invoke, path, first.value, pages);
    toast({ title: 'FASTQ downloaded successfully', variant: 'default' });
  } catch (failure) {
    console.error('Download FASTQ failed:', failure);
    toast({ title: 'FASTQ download failed', description: messageOf(failure) ?? 'Unknown FASTQ download error', variant: 'destructive' });
  }
}
