// Which permission each tree action needs, and what the user is told without it.
import { Permission } from '../db/schema/enums';

export type TreeAction = 'newSamplingEvent' | 'newFolder' | 'newContainer' | 'move' | 'delete';

export const ACTION_PERMISSIONS: Record<TreeAction, { permission: Permission; message: string }> = {
  newSamplingEvent: { permission: Permission.CreateSampleGroup, message: 'You do not have permission to create a new sampling event.' },
  newFolder: { permission: Permission.CreateSampleGroup, message: 'You do not have permission to create a new folder.' },
  newContainer: { permission: Permission.CreateSampleGroup, message: 'You do not have permission to create a new container.' },
  move: { permission: Permission.ModifySampleGroup, message: 'You do not have permission to modify this sample group.' },
  delete: { permission: Permission.DeleteSampleGroup, message: 'You do not have permission to delete this sample group.' },
};

/** The message for a refused action, or null when the permissions allow it. */
export function refusalOf(action: TreeAction, permissions: readonly Permission[] | null | undefined): string | null {
  const { permission, message } = ACTION_PERMISSIONS[action];
  return Array.isArray(permissions) && permissions.includes(permission) ? null : message;
}
