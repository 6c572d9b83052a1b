// Whether the local tables of test pages hold exactly PostgreSQL's rows.
type Row = { id: string };

/** The first few rows where a client differs from the server. */
export function differences(server: Row[], client: Row[]): string[] {
  const byId = new Map(client.map((row) => [row.id, JSON.stringify(row)]));
  const found: string[] = [];
  for (const row of server) {
    const mine = byId.get(row.id);
    if (mine !== JSON.stringify(row)) found.push(`server ${JSON.stringify(row)}, client ${mine ?? 'none'}`);
    byId.delete(row.id);
  }
  for (const extra of byId.values()) found.push(`server none, client ${extra}`);
  return found.slice(0, 5);
}
