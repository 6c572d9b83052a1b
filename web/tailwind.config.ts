import type { Config } from 'tailwindcss';

// Every colour is one of the theme's variables (an "H S% L%" triple), so the light, dark and
// transparent themes switch by the class on the document root alone.
const themed = (name: string) => `hsl(var(--${name}) / <alpha-value>)`;

export default {
  darkMode: 'class',
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        border: themed('border'),
        input: themed('input'),
        ring: themed('ring'),
        background: themed('background'),
        foreground: themed('foreground'),
        primary: { DEFAULT: themed('primary'), foreground: themed('primary-foreground') },
        secondary: { DEFAULT: themed('secondary'), foreground: themed('secondary-foreground') },
        destructive: { DEFAULT: themed('destructive'), foreground: themed('destructive-foreground') },
        muted: { DEFAULT: themed('muted'), foreground: themed('muted-foreground') },
        accent: { DEFAULT: themed('accent'), foreground: themed('accent-foreground') },
        popover: { DEFAULT: themed('popover'), foreground: themed('popover-foreground') },
        card: { DEFAULT: themed('card'), foreground: themed('card-foreground') },
        sidebar: {
          DEFAULT: 'hsl(var(--sidebar-background))',
          foreground: themed('sidebar-foreground'),
          primary: themed('sidebar-primary'),
          'primary-foreground': themed('sidebar-primary-foreground'),
          accent: themed('sidebar-accent'),
          'accent-foreground': themed('sidebar-accent-foreground'),
          border: themed('sidebar-border'),
          ring: themed('sidebar-ring'),
        },
      },
      borderRadius: {
        lg: 'var(--radius)',
        md: 'calc(var(--radius) - 2px)',
        sm: 'calc(var(--radius) - 4px)',
      },
      fontFamily: {
        sans: [
          'system-ui',
          '-apple-system',
          'Segoe UI',
          'Roboto',
          'Helvetica Neue',
          'Arial',
          'Noto Sans',
          'sans-serif',
          'Apple Color Emoji',
          'Segoe UI Emoji',
          'Segoe UI Symbol',
          'Noto Color Emoji',
        ],
      },
      keyframes: {
        'toast-in': { from: { transform: 'translateX(calc(100% + 1rem))' }, to: { transform: 'translateX(0)' } },
      },
      animation: { 'toast-in': 'toast-in 150ms ease-out' },
    },
  },
  plugins: [],
} satisfies Config;
