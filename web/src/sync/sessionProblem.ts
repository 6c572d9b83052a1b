// Why the page cannot synchronise with its session, when the backend said so: a refresh it
// refused ("Signed out: " and its reason) or its text for a refused token. Empty while the
// session works, or while the backend is merely out of reach.
import { create } from 'zustand';

interface SessionProblemState {
  problem: string | null;
  setProblem(problem: string | null): void;
}

export const useSessionProblem = create<SessionProblemState>((set) => ({
  problem: null,
  setProblem: (problem) => set({ problem }),
}));
