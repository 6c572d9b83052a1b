// What a sign-out is doing while the loading screen shows, for the screen to say so.
import { create } from 'zustand';

export const SIGNING_OUT = 'Signing out...';
export const ERASING = 'Signing out: erasing the local data...';

interface LeavingStepState {
  step: string | null;
  setStep(step: string | null): void;
}

export const useLeavingStep = create<LeavingStepState>((set) => ({
  step: null,
  setStep: (step) => set({ step }),
}));
