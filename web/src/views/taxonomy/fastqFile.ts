// Writing a sample's raw reads to a FASTQ file through the host's file-system plug-in, page by page
// as they arrive from the backend: the file is opened once and written in large pieces of bytes,
// few calls whatever the run's size, while the next page is already being fetched.
import type { HostInvoke } from '../../platform/host';
import type { RawFastqRow } from './queries';

/** The FASTQ record of one raw read: header, sequence, "+" and quality lines, with no line feed after. */
export function fastqRecord(r: RawFastqRow): string {
  return (
    `@${r.parent_read_id} runid=${r.run_id} ch=${r.ch} start_time=${r.start_time} flow_cell_id=${r.flow_cell_id} ` +
    `protocol_group_id=${r.protocol_group_id} sample_id=${r.sample_id_fastq} barcode=${r.barcode} barcode_alias=${r.barcode_alias} ` +
    `parent_read_id=${r.parent_read_id} basecall_model_version_id=${r.basecall_model_version_id}\n${r.sequence}\n+\n${r.quality}`
  );
}

/** One FASTQ record per row, in order, joined by line feeds (none after the last). */
export const fastqText = (rows: readonly RawFastqRow[]): string => rows.map(fastqRecord).join('\n');

/** About this many bytes (of text) go to the host in one write. */
export const WRITE_CHARS = 8 << 20;

async function writeBytes(invoke: HostInvoke, rid: unknown, text: string): Promise<void> {
  await invoke('plugin:fs|write', { rid, data: new TextEncoder().encode(text) });
}

async function writeRecords(invoke: HostInvoke, rid: unknown, first: RawFastqRow[], rest: AsyncIterator<RawFastqRow[]>): Promise<void> {
  let pending: string[] = [];
  let pendingChars = 0;
  let page: RawFastqRow[] | null = first;
  let separator = '';
  while (page) {
    // the next page is fetched while this one is turned into text and written
    const next = rest.next();
    next.catch(() => undefined);
    for (const row of page) {
      const record = separator + fastqRecord(row);
      separator = '\n';
      pending.push(record);
      pendingChars += record.length;
    }
    if (pendingChars >= WRITE_CHARS) {
      await writeBytes(invoke, rid, pending.join(''));
      pending = [];
      pendingChars = 0;
    }
    const step = await next;
    page = step.done ? null : step.value;
  }
  if (pending.length > 0) await writeBytes(invoke, rid, pending.join(''));
}

/**
 * Writes the records of `first` and of every page of `rest` to `path`, replacing what it held. If a
 * page or a write fails, the half-written file is removed and the failure is thrown.
 */
export async function writeFastqFile(invoke: HostInvoke, path: string, first: RawFastqRow[], rest: AsyncIterator<RawFastqRow[]>): Promise<void> {
  const rid = await invoke('plugin:fs|create', { path });
  try {
    await writeRecords(invoke, rid, first, rest);
  } catch (failure) {
    await invoke('plugin:resources|close', { rid }).catch(() => undefined);
    await invoke('plugin:fs|remove', { path }).catch((e: unknown) => console.error('Could not remove the partial FASTQ file:', e));
    throw failure;
  }
  await invoke('plugin:resources|close', { rid });
}
