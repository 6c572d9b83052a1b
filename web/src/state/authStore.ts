// Who is signed in, their role, organisation and permissions. In memory only.
import type { User } from '@supabase/supabase-js';
import { create } from 'zustand';
import type { Permission } from '../db/schema/enums';

export interface AuthState {
  user: User | null;
  userId: string | null;
  role: string | null;
  error: string | null;
  loading: boolean;
  organizationId: string | null;
  userPermissions: Permission[] | null;
  setUser(user: User | null): void;
  setUserId(userId: string | null): void;
  setRole(role: string | null): void;
  setOrganizationId(organizationId: string | null): void;
  setPermissions(permissions: Permission[] | null): void;
  setError(error: string | null): void;
  setLoading(loading: boolean): void;
}

export const useAuthStore = create<AuthState>((set) => ({
  user: null,
  userId: null,
  role: null,
  error: null,
  loading: false,
  organizationId: null,
  userPermissions: null,
  setUser: (user) => set({ user }),
  setUserId: (userId) => set({ userId }),
  setRole: (role) => set({ role }),
  setOrganizationId: (organizationId) => set({ organizationId }),
  setPermissions: (userPermissions) => set({ userPermissions }),
  setError: (error) => set({ error }),
  setLoading: (loading) => set({ loading }),
}));
