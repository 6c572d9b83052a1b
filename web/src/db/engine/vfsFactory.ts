// The example file systems are created through a static factory that their bundled types omit.
export type VfsClass = { create(name: string, module: unknown, options?: unknown): Promise<SQLiteVFS> };

export function vfsClass(cls: unknown): VfsClass {
  return cls as VfsClass;
}
