// The sample organisation tree stays a tree on the backend: a node's parent_id names a node of the
// same organisation, and a folder that still holds nodes is not deleted. Both are one foreign key
// of file_nodes on itself, checked at commit (a transaction may delete a folder with its subtree,
// or write a folder and its nodes, in any order) and with the row locks a foreign key takes, so a
// move into a folder and that folder's deletion at the same moment cannot both succeed.
//
// A folder's deletion is refused while it has nodes rather than taking them with it: a node moved
// in by another user just before (with its sampling event and its data) would otherwise go without
// its user or the deleting one knowing; refused, the deleting user is told and nothing is lost.
import { HttpError } from './http.ts';

const CONSTRAINT = 'file_nodes_parent_exists';

export const TREE_SQL = [
  // Added unchecked for rows already stored: a database written before keeps what it holds.
  `DO $$ BEGIN
     IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = '${CONSTRAINT}' AND conrelid = 'public.file_nodes'::regclass) THEN
       ALTER TABLE public.file_nodes ADD CONSTRAINT ${CONSTRAINT} FOREIGN KEY (org_id, parent_id)
         REFERENCES public.file_nodes (org_id, id) ON UPDATE NO ACTION ON DELETE NO ACTION DEFERRABLE INITIALLY DEFERRED NOT VALID;
     END IF;
   END $$`,
];

/** The answer for a write the tree rule refused, or null for any other failure. */
export function treeRefusal(error: unknown): HttpError | null {
  const e = error as { code?: string; constraint?: string; detail?: string; message?: string };
  if (e?.code !== '23503' || e.constraint !== CONSTRAINT) return null;
  // Under row-level security PostgreSQL names no key in the detail, so the texts name none either.
  const message = /is still referenced/.test(e.detail ?? '')
    ? 'The folder still holds nodes: move or delete them first'
    : 'The parent folder of the node does not exist';
  return new HttpError(409, { code: '23503', message, details: e.detail ?? null, hint: null });
}
