// The storage's own write rate, measured in the page beside a save: as many bytes as the save
// wrote, written the way the page's database file systems write them.
// - 'idb': IndexedDB records of one database page each, put in transactions of `batchBytes` with
//   relaxed durability (the database's setting during a save) and a strict one at the end; with
//   `oneAtATime` each record is put once the one before has succeeded, as the page's IndexedDB
//   file system puts its pages (the rate it can reach, against the storage's own).
// - 'opfs': a file of the origin-private file system through a synchronous access handle in a
//   dedicated worker, a page at a time, flushed at the end.
// The function runs inside the page: it is self-contained and is handed over as its source.

/** Runs in the page: resolves to the milliseconds the writes took, or a text saying why not. */
export async function rawWriteProbe(kind, bytes, pageSize, batchBytes, oneAtATime = false) {
  // pages like the database's: printable text (bases and qualities), each a little different
  const template = new Uint8Array(pageSize * 2);
  let seed = 12345;
  for (let i = 0; i < template.length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    template[i] = 33 + ((seed >>> 16) % 60);
  }
  const pages = Math.max(1, Math.ceil(bytes / pageSize));
  const pageAt = (i) => template.slice((i * 977) % pageSize, ((i * 977) % pageSize) + pageSize);
  const name = `brinewell-write-probe-${Date.now()}`;
  if (kind === 'idb') {
    const open = () =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open(name, 1);
        request.onupgradeneeded = () => request.result.createObjectStore('blocks', { keyPath: ['path', 'offset', 'version'] });
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    const database = await open();
    const perBatch = Math.max(1, Math.floor(batchBytes / pageSize));
    const started = performance.now();
    for (let first = 0; first < pages; first += perBatch) {
      const last = Math.min(pages, first + perBatch);
      const durability = last === pages ? 'strict' : 'relaxed';
      await new Promise((resolve, reject) => {
        const tx = database.transaction('blocks', 'readwrite', { durability });
        const store = tx.objectStore('blocks');
        const put = (i) => store.put({ path: '/probe', offset: -i * pageSize, version: 0, data: pageAt(i) });
        if (oneAtATime) {
          const next = (i) => {
            if (i < last) put(i).onsuccess = () => next(i + 1);
          };
          next(first);
        } else for (let i = first; i < last; i++) put(i);
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error);
      });
    }
    const ms = performance.now() - started;
    database.close();
    await new Promise((resolve) => {
      const request = indexedDB.deleteDatabase(name);
      request.onsuccess = request.onerror = request.onblocked = resolve;
    });
    return ms;
  }
  if (!navigator.storage?.getDirectory) return 'no origin-private file system';
  const source = `onmessage = async ({ data: { name, pages, pageSize, template } }) => {
    try {
      const root = await navigator.storage.getDirectory();
      const file = await root.getFileHandle(name, { create: true });
      const handle = await file.createSyncAccessHandle();
      const started = performance.now();
      for (let i = 0; i < pages; i++) {
        const at = (i * 977) % pageSize;
        handle.write(template.subarray(at, at + pageSize), { at: i * pageSize });
      }
      handle.flush();
      const ms = performance.now() - started;
      handle.close();
      await root.removeEntry(name);
      postMessage(ms);
    } catch (error) {
      postMessage(String(error));
    }
  };`;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(url);
  try {
    return await new Promise((resolve) => {
      worker.onmessage = (event) => resolve(event.data);
      worker.onerror = (event) => resolve(`the probe's worker failed: ${event.message}`);
      worker.postMessage({ name, pages, pageSize, template });
    });
  } finally {
    worker.terminate();
    URL.revokeObjectURL(url);
  }
}

/** The page size of a new database by storage (the page's database worker sets it). */
export const PAGE_SIZES = { idb: 65536, opfs: 8192 };
/** The IndexedDB transactions of the probe: about what one save's commit holds at a time. */
export const PROBE_BATCH_BYTES = 64 * 1024 * 1024;

/** The line that sets a save against the records put one at a time (ms, or a text saying why not). */
export function oneAtATimeLine(saveMs, oneAtATimeMs) {
  const figure = typeof oneAtATimeMs === 'number' ? `${oneAtATimeMs.toFixed(0)} ms (save ${(saveMs / oneAtATimeMs).toFixed(2)} x that)` : String(oneAtATimeMs);
  return `  the same records put one at a time, as the file system puts its pages: ${figure}`;
}

/** The figures a save's log line gives: "Saved N rows in T ms: B bytes written to storage (J of them ...". */
export function savedWrites(lines) {
  for (const line of lines) {
    const m = /Saved (\d+) rows in (\d+) ms: (\d+) bytes written to storage \((\d+) of them to the journal\) in (\d+) writes and (\d+) syncs/.exec(line);
    if (m) return { rows: +m[1], ms: +m[2], bytes: +m[3], journal: +m[4], writes: +m[5], syncs: +m[6] };
  }
  return null;
}
