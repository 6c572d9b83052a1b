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
 * The raw reads of a sample, page by page in the order of their ids, until a page comes back empty.
 * Each page goes on after the last id of the one before (not at an offset, which the backend would
 * have to count through again for every page); a failed page fails the read with its message.
 */
export async function* rawFastqPages(client: TableReader, sampleId: string): AsyncGenerator<RawFastqRow[]> {
  let after: string | null = null;
  for (;;) {
    let request = client.from('raw_fastq_data').select('*').eq('sample_id', sampleId);
    if (after !== null) request = request.gt('id', after);
    const { data, error } = await request.order('id', { ascending: true }).limit(PAGE_ROWS);
    if (error) throw new Error(error.message, { cause: error });
    if (!data || data.length === 0) return;
    yield data as RawFastqRow[];
    after = (data[data.length - 1] as RawFastqRow).id;
  }
}
