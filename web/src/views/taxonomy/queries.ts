// Reads of the taxonomy analysis from the cloud backend's table interface.
import type { SupabaseClient } from '@supabase/supabase-js';
import type { Selectable } from 'kysely';
import type { Database } from '../../db/schema/database';

export type RawFastqRow = Selectable<Database['raw_fastq_data']>;

/** The part of the backend client this module uses. */
export type TableReader = Pick<SupabaseClient, 'from'>;

/** Rows asked for per request; the backend may answer with fewer (its own row limit). */
export const PAGE_ROWS = 1000;

/**
 * Every raw read of a sample. The backend answers in pages, so the reads are asked for page by page
 * in a fixed order until a page comes back empty; a failed page fails the whole read with its message.
 */
export async function fetchRawFastqRows(client: TableReader, sampleId: string): Promise<RawFastqRow[]> {
  const rows: RawFastqRow[] = [];
  for (;;) {
    const { data, error } = await client
      .from('raw_fastq_data')
      .select('*')
      .eq('sample_id', sampleId)
      .order('id', { ascending: true })
      .range(rows.length, rows.length + PAGE_ROWS - 1);
    if (error) throw new Error(error.message, { cause: error });
    if (!data || data.length === 0) return rows;
    for (const row of data) rows.push(row as RawFastqRow);
  }
}
