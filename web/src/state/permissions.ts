// What each role may do; the page tests a permission by its presence in the user's list.
import { Permission, type UserRole } from '../db/schema/enums';

const MANAGE: readonly Permission[] = [
  Permission.AddUser,
  Permission.RemoveUser,
  Permission.ViewUser,
  Permission.ModifyUser,
  Permission.DeleteSampleGroup,
  Permission.CreateSampleGroup,
  Permission.ModifySampleGroup,
  Permission.ShareSampleGroup,
];

const BY_ROLE: Record<UserRole, readonly Permission[]> = {
  admin: MANAGE,
  lead: MANAGE,
  researcher: [Permission.ViewUser, Permission.CreateSampleGroup, Permission.ModifySampleGroup],
  viewer: [],
};

/** The permissions of a role, in a new list; null for no role or a text that is no role. */
export function getPermissionsForRole(role: string | null | undefined): Permission[] | null {
  if (!role || !Object.hasOwn(BY_ROLE, role)) return null;
  return [...BY_ROLE[role as UserRole]];
}

/** Whether a permission list (null: none at all) holds `permission`. */
export function hasPermission(permissions: readonly Permission[] | null | undefined, permission: Permission): boolean {
  return Array.isArray(permissions) && permissions.includes(permission);
}
