// The benchmarks' watch on a run's save, put into the page (passed as its source text, or to a
// browser's init script) before the run starts: the page's flows look for it on the page's global
// object. With `statementBytes` each part of the reply is stored in statements of that size; and
// every save logs what it wrote to storage, for the benchmarks to set against the storage's own
// write rate: "Saved N rows in T ms: B bytes written to storage (J of them to the journal) in W
// writes and S syncs".
export function installSaveObserver(statementBytes) {
  const writesOf = (db) =>
    db.storageWrites().catch((error) => {
      console.warn('Could not read what the database wrote:', error instanceof Error ? error.message : String(error));
      return null;
    });
  globalThis.brinewellSaveObserver = {
    statementBytes: Number.isInteger(statementBytes) && statementBytes > 0 ? statementBytes : undefined,
    async measure(db, save, rows) {
      const before = await writesOf(db);
      const started = performance.now();
      const result = await save();
      const ms = performance.now() - started;
      const after = await writesOf(db);
      if (before && after) {
        const database = after.databaseBytes - before.databaseBytes;
        const journal = after.journalBytes - before.journalBytes;
        console.info(
          `Saved ${rows()} rows in ${Math.round(ms)} ms: ${database + journal} bytes written to storage (${journal} of them to the journal) in ${after.writes - before.writes} writes and ${after.syncs - before.syncs} syncs`,
        );
      }
      return result;
    },
  };
}
