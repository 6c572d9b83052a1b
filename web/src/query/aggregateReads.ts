// One chart record per group: the summed reads of each taxon, or their share of the group's reads.

export type ChartRecord = { location: string } & Record<string, number | string>;

export function aggregateReads<R extends { tax_name: string; reads: number | null }>(rows: readonly R[], intra: boolean, keyName: keyof R): ChartRecord[] {
  const groups = new Map<string, Map<string, number>>();
  for (const row of rows) {
    const raw = row[keyName];
    const key = raw === undefined || raw === null || raw === '' ? 'N/A' : String(raw);
    let taxa = groups.get(key);
    if (!taxa) groups.set(key, (taxa = new Map()));
    taxa.set(row.tax_name, (taxa.get(row.tax_name) ?? 0) + (Number(row.reads) || 0));
  }
  const records: ChartRecord[] = [];
  for (const [key, taxa] of groups) {
    let total = 0;
    for (const reads of taxa.values()) total += reads;
    const record: ChartRecord = { location: key };
    for (const [name, reads] of taxa) record[name] = intra && total > 0 ? reads / total : reads;
    records.push(record);
  }
  return records;
}
