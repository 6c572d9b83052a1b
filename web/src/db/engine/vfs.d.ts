declare module '@journeyapps/wa-sqlite/src/examples/OPFSCoopSyncVFS.js' {
  export class OPFSCoopSyncVFS {
    static create(name: string, module: unknown): Promise<SQLiteVFS>;
  }
}

// wa-sqlite's base class of a file system in JavaScript and its locking mix-in, as the page's own
// file systems use them; they are shipped without types.
declare module '@journeyapps/wa-sqlite/src/FacadeVFS.js' {
  import { Base } from '@journeyapps/wa-sqlite/src/VFS.js';
  export class FacadeVFS extends Base {
    constructor(name: string, module: unknown, options?: unknown);
    jLock(fileId: number, lockType: number): Promise<number>;
    jUnlock(fileId: number, lockType: number): Promise<number>;
    jFileControl(fileId: number, op: number, arg: DataView | null): number | Promise<number>;
  }
}
declare module '@journeyapps/wa-sqlite/src/WebLocksMixin.js' {
  import type { FacadeVFS } from '@journeyapps/wa-sqlite/src/FacadeVFS.js';
  export const WebLocksMixin: (<T extends typeof FacadeVFS>(base: T) => T) & { WRITE_HINT_OP_CODE: number };
}
