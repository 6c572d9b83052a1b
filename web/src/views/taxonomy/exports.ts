// The analysis's two exports: the analysis as JSON and the sample's raw reads as FASTQ, both saved
// where the user picks through the host's save dialog.
import { invokeHost, type HostInvoke } from '../../platform/host';
import { toast } from '../../ui/toastStore';
import { rankGroups, summarize, type RankGroup, type ReportRow, type Summary } from './analysis';
import { fetchRawFastqRows, type RawFastqRow, type TableReader } from './queries';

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

/** One FASTQ record per row, in order, joined by line feeds (none after the last). */
export function fastqText(rows: readonly RawFastqRow[]): string {
  return rows
    .map(
      (r) =>
        `@${r.parent_read_id} runid=${r.run_id} ch=${r.ch} start_time=${r.start_time} flow_cell_id=${r.flow_cell_id} ` +
        `protocol_group_id=${r.protocol_group_id} sample_id=${r.sample_id_fastq} barcode=${r.barcode} barcode_alias=${r.barcode_alias} ` +
        `parent_read_id=${r.parent_read_id} basecall_model_version_id=${r.basecall_model_version_id}\n${r.sequence}\n+\n${r.quality}`,
    )
    .join('\n');
}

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

export async function downloadFastq(client: TableReader, sampleId: string, invoke: HostInvoke = invokeHost): Promise<void> {
  try {
    const rows = await fetchRawFastqRows(client, sampleId);
    if (rows.length === 0) throw new Error(`No FASTQ rows found for sample_id_fastq = ${sampleId}`);
    const text = fastqText(rows);
    const path = await chooseSavePath(invoke, { name: 'FASTQ', extensions: ['fastq'] }, fastqFileName(sampleId));
    if (!path) return;
    await writeText(invoke, path, text);
    toast({ title: 'FASTQ downloaded successfully', variant: 'default' });
  } catch (failure) {
    console.error('Download FASTQ failed:', failure);
    toast({ title: 'FASTQ download failed', description: messageOf(failure) ?? 'Unknown FASTQ download error', variant: 'destructive' });
  }
}
