import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DEFAULT_FILTERS, START_AFTER_END_MESSAGE, useUiStore } from './uiStore';

const initial = useUiStore.getState();
beforeEach(() => useUiStore.setState(initial, true));
afterEach(() => vi.useRealTimers());

describe('setFilters', () => {
  test.each([
    ['a start after the end is refused', { startDate: '2024-03-02', endDate: '2024-03-01' }, false],
    ['equal dates are accepted', { startDate: '2024-03-01', endDate: '2024-03-01' }, true],
    ['dates compare by the calendar, not as texts', { startDate: '2024-3-9', endDate: '2024-03-10' }, true],
    ['one date alone is accepted', { startDate: '2030-01-01' }, true],
  ])('%s', (_, given, accepted) => {
    vi.useFakeTimers();
    useUiStore.getState().setFilters(given);
    const { filters, errorMessage } = useUiStore.getState();
    if (accepted) {
      expect(filters).toEqual({ ...DEFAULT_FILTERS, ...given });
      expect(errorMessage).toBeNull();
    } else {
      expect(filters).toEqual(DEFAULT_FILTERS);
      expect(errorMessage).toBe(START_AFTER_END_MESSAGE);
    }
  });

  test('given fields replace only their own', () => {
    useUiStore.getState().setFilters({ selectedLocations: ['a'] });
    useUiStore.getState().setFilters({ showExcluded: true });
    expect(useUiStore.getState().filters).toEqual({ ...DEFAULT_FILTERS, selectedLocations: ['a'], showExcluded: true });
  });
});

test('each error message is cleared 5,000 ms after its own call, whatever the message is by then', () => {
  vi.useFakeTimers();
  const { setErrorMessage } = useUiStore.getState();
  setErrorMessage('first');
  vi.advanceTimersByTime(3000);
  setErrorMessage('second');
  expect(useUiStore.getState().errorMessage).toBe('second');
  vi.advanceTimersByTime(2000); // the first call's timer clears the later message too
  expect(useUiStore.getState().errorMessage).toBeNull();
  setErrorMessage('third');
  vi.advanceTimersByTime(3000); // the second call's timer, 5 s after it, clears the third message
  expect(useUiStore.getState().errorMessage).toBeNull();
  vi.runAllTimers();
  setErrorMessage('fourth');
  vi.advanceTimersByTime(4999);
  expect(useUiStore.getState().errorMessage).toBe('fourth');
  vi.advanceTimersByTime(1);
  expect(useUiStore.getState().errorMessage).toBeNull();
});

test('choosing a location opens the right sidebar and clearing it closes it; toggles ignore their argument', () => {
  const s = () => useUiStore.getState();
  s().setSelectedRightItem({ id: 'l', lat: 1, long: 2, label: 'L', char_id: 'L1' });
  expect(s().isRightSidebarCollapsed).toBe(false);
  s().setSelectedRightItem(null);
  expect(s().isRightSidebarCollapsed).toBe(true);
  s().toggleLeftSidebar(false);
  s().toggleLeftSidebar(false);
  s().toggleLeftSidebar(false);
  expect(s().isLeftSidebarCollapsed).toBe(true);
  s().setSelectedLeftItem({ id: 'n', type: 'folder' });
  s().setSelectedLeftItem(null);
  expect(s().selectedLeftItem).toBeUndefined();
});
