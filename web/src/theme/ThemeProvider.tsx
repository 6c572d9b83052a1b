// The colour theme: the choice is kept in local storage and shown as classes on the document root.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

export type Theme = 'light' | 'dark' | 'system' | 'transparent';

export const THEME_STORAGE_KEY = 'brinewell-ui-theme';

const THEMES: readonly Theme[] = ['light', 'dark', 'system', 'transparent'];

interface ThemeContextValue {
  theme: Theme;
  setTheme(theme: Theme): void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function storedTheme(key: string): Theme | null {
  try {
    const value = localStorage.getItem(key);
    return THEMES.includes(value as Theme) ? (value as Theme) : null;
  } catch {
    return null;
  }
}

/** Puts the classes of `theme` on the root element; "system" asks the colour-scheme query now. */
export function applyTheme(root: HTMLElement, theme: Theme): void {
  root.classList.remove('light', 'dark', 'transparent');
  if (theme === 'system') {
    root.classList.add(window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light');
  } else if (theme === 'transparent') {
    root.classList.add('dark', 'transparent');
  } else {
    root.classList.add(theme);
  }
}

export function ThemeProvider({
  children,
  defaultTheme = 'system',
  storageKey = THEME_STORAGE_KEY,
}: {
  children: ReactNode;
  defaultTheme?: Theme;
  storageKey?: string;
}) {
  const [theme, setThemeState] = useState<Theme>(() => storedTheme(storageKey) ?? defaultTheme);

  useEffect(() => applyTheme(window.document.documentElement, theme), [theme]);

  const setTheme = useCallback(
    (next: Theme) => {
      try {
        localStorage.setItem(storageKey, next);
      } catch (error) {
        console.error('Failed to store the theme:', error instanceof Error ? error.message : error);
      }
      setThemeState(next);
    },
    [storageKey],
  );

  const value = useMemo(() => ({ theme, setTheme }), [theme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const context = useContext(ThemeContext);
  if (!context) throw new Error('useTheme must be used within a ThemeProvider');
  return context;
}
