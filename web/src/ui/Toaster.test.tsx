// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { ToastProvider } from './Toast';
import { Toaster } from './Toaster';
import { toast, useToastStore } from './toastStore';

beforeEach(() => useToastStore.setState({ current: null }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const shownTitles = () => screen.queryAllByText(/^Toast /, { selector: 'div' }).map((e) => e.textContent);

function renderToaster() {
  render(
    <ToastProvider>
      <Toaster />
    </ToastProvider>,
  );
}

test('one toast at a time: a new one replaces the shown one, and it closes after 5,000 ms', () => {
  vi.useFakeTimers();
  renderToaster();
  act(() => toast({ title: 'Toast one' }));
  act(() => vi.advanceTimersByTime(3000));
  act(() => toast({ title: 'Toast two', description: 'details', variant: 'destructive' }));
  expect(shownTitles()).toEqual(['Toast two']);
  act(() => vi.advanceTimersByTime(4900)); // the new toast has its own 5 s
  expect(shownTitles()).toEqual(['Toast two']);
  act(() => vi.advanceTimersByTime(200));
  expect(useToastStore.getState().current).toBeNull();
});

test('the close button closes the toast', () => {
  renderToaster();
  act(() => toast({ title: 'Toast three' }));
  act(() => screen.getByRole('button', { name: 'Close' }).click());
  expect(useToastStore.getState().current).toBeNull();
});
