// @vitest-environment happy-dom
import { act, cleanup, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { THEME_STORAGE_KEY, ThemeProvider, useTheme, type Theme } from './ThemeProvider';

const root = () => [...document.documentElement.classList].sort().join(' ');

function systemPrefersDark(dark: boolean) {
  vi.spyOn(window, 'matchMedia').mockImplementation(
    (query: string) => ({ matches: dark && query === '(prefers-color-scheme: dark)', media: query }) as MediaQueryList,
  );
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const wrapper = ({ children }: { children: ReactNode }) => <ThemeProvider>{children}</ThemeProvider>;

test.each([
  [null, true, 'dark'],
  [null, false, 'light'],
  ['light', true, 'light'],
  ['dark', false, 'dark'],
  ['transparent', false, 'dark transparent'],
  ['no-such-theme', true, 'dark'],
])('stored %j with a dark system %j gives the classes "%s"', (stored, dark, classes) => {
  if (stored) localStorage.setItem(THEME_STORAGE_KEY, stored);
  systemPrefersDark(dark);
  render(<ThemeProvider>x</ThemeProvider>);
  expect(root()).toBe(classes);
});

test('a chosen theme replaces the classes, is stored, and holds after a reload', () => {
  systemPrefersDark(true);
  const first = renderHook(() => useTheme(), { wrapper });
  expect(first.result.current.theme).toBe('system');
  act(() => first.result.current.setTheme('transparent'));
  expect(root()).toBe('dark transparent');
  act(() => first.result.current.setTheme('light'));
  expect(root()).toBe('light');
  act(() => first.result.current.setTheme('transparent'));
  expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('transparent');
  first.unmount();

  document.documentElement.className = '';
  const again = renderHook(() => useTheme(), { wrapper });
  expect(again.result.current.theme).toBe<Theme>('transparent');
  expect(root()).toBe('dark transparent');
});

test('the system setting is asked again at each change of theme', () => {
  systemPrefersDark(false);
  const { result } = renderHook(() => useTheme(), { wrapper });
  expect(root()).toBe('light');
  systemPrefersDark(true);
  expect(root()).toBe('light'); // not followed by itself
  act(() => result.current.setTheme('dark'));
  act(() => result.current.setTheme('system'));
  expect(root()).toBe('dark');
});

test('useTheme outside a provider fails with its message', () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  expect(() => renderHook(() => useTheme())).toThrow('useTheme must be used within a ThemeProvider');
});
