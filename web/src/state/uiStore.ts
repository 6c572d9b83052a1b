// The main screen's shared state: sidebars, the selections in the tree and on the globe, the
// account panel, the error message for the toast and the filters. In memory only, and one
// signed-in user's: signing out starts it afresh.
import { create } from 'zustand';

/** The tree node last clicked, as it was then (children included); views look fresh data up by id. */
export interface SelectedTreeNode {
  id: string;
  type: string;
  name?: string;
  children?: SelectedTreeNode[];
  [field: string]: unknown;
}

export interface SelectedLocation {
  id: string;
  lat: number;
  long: number;
  label: string;
  char_id: string;
}

export interface Filters {
  /** ISO 8601 calendar dates (YYYY-MM-DD) or null. */
  startDate: string | null;
  endDate: string | null;
  /** Sampling-location ids; empty means all. */
  selectedLocations: string[];
  showExcluded: boolean;
}

export const DEFAULT_FILTERS: Filters = { startDate: null, endDate: null, selectedLocations: [], showExcluded: false };

export const ERROR_MESSAGE_MS = 5000;
export const START_AFTER_END_MESSAGE = 'Start date cannot be after end date';

export interface UiFields {
  isLeftSidebarCollapsed: boolean;
  isRightSidebarCollapsed: boolean;
  selectedLeftItem: SelectedTreeNode | undefined;
  selectedRightItem: SelectedLocation | null;
  showAccountActions: boolean;
  errorMessage: string | null;
  filters: Filters;
}

export const INITIAL_UI: Readonly<UiFields> = {
  isLeftSidebarCollapsed: false,
  isRightSidebarCollapsed: true,
  selectedLeftItem: undefined,
  selectedRightItem: null,
  showAccountActions: false,
  errorMessage: null,
  filters: DEFAULT_FILTERS,
};

export interface UiState extends UiFields {
  toggleLeftSidebar(ignored?: unknown): void;
  toggleRightSidebar(ignored?: unknown): void;
  setSelectedLeftItem(node?: SelectedTreeNode | null): void;
  setSelectedRightItem(location: SelectedLocation | null): void;
  setShowAccountActions(show: boolean): void;
  setErrorMessage(message: string | null): void;
  setFilters(filters: Partial<Filters>): void;
  /** Every field back to its initial value: the next user starts where the page load did. */
  resetUi(): void;
}

// A calendar date as a day number, so dates compare by the calendar and not as texts.
function dayOf(date: string): number {
  const [year, month, day] = date.split('-').map(Number);
  return Date.UTC(year, (month ?? 1) - 1, day ?? 1);
}

export const useUiStore = create<UiState>((set, get) => ({
  ...INITIAL_UI,
  toggleLeftSidebar: () => set((state) => ({ isLeftSidebarCollapsed: !state.isLeftSidebarCollapsed })),
  toggleRightSidebar: () => set((state) => ({ isRightSidebarCollapsed: !state.isRightSidebarCollapsed })),
  setSelectedLeftItem: (node) => set({ selectedLeftItem: node || undefined }),
  setSelectedRightItem: (location) => set({ selectedRightItem: location, isRightSidebarCollapsed: location === null }),
  setShowAccountActions: (show) => set({ showAccountActions: show }),
  setErrorMessage: (message) => {
    set({ errorMessage: message });
    // Each message clears the field 5 s after its own call, whatever it holds by then.
    if (message) setTimeout(() => set({ errorMessage: null }), ERROR_MESSAGE_MS);
  },
  setFilters: (filters) => {
    const { startDate, endDate } = filters;
    if (startDate && endDate && dayOf(startDate) > dayOf(endDate)) {
      get().setErrorMessage(START_AFTER_END_MESSAGE);
      return;
    }
    set((state) => ({ filters: { ...state.filters, ...filters } }));
  },
  resetUi: () => set({ ...INITIAL_UI }),
}));
