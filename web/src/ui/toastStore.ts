// The one toast of the page: showing a toast replaces the one on screen.
import { create } from 'zustand';
import type { ToastVariant } from './Toast';

export interface ToastMessage {
  id: number;
  title: string;
  description?: string;
  variant: ToastVariant;
}

interface ToastState {
  current: ToastMessage | null;
  show(message: Omit<ToastMessage, 'id' | 'variant'> & { variant?: ToastVariant }): void;
  dismiss(id: number): void;
}

let nextId = 1;

export const useToastStore = create<ToastState>((set) => ({
  current: null,
  show: (message) => set({ current: { variant: 'default', ...message, id: nextId++ } }),
  dismiss: (id) => set((state) => (state.current?.id === id ? { current: null } : state)),
}));

/** Shows a toast from anywhere in the page. */
export function toast(message: Parameters<ToastState['show']>[0]): void {
  useToastStore.getState().show(message);
}
