import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import { splashPage } from './src/splash/buildPlugin';

const root = __dirname;

// Every HTML page at the top of web/ is one entry of the multi-page build (index.html is the main
// page; other pages such as splashscreen.html join by being there).
const pages = Object.fromEntries(
  readdirSync(root)
    .filter((name) => name.endsWith('.html'))
    .map((name) => [name.slice(0, -'.html'.length), resolve(root, name)]),
);

export default defineConfig({
  root,
  // Absolute asset paths, so the main page loads its scripts at any nested path of the origin.
  base: '/',
  esbuild: { jsx: 'automatic' },
  plugins: [splashPage(root)],
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: pages,
      // The taxonomy starburst is loaded on first use from an asset of a fixed name.
      output: { chunkFileNames: (chunk) => (chunk.name === 'TaxonomyStarburst' ? 'assets/TaxonomyStarburst-BWrs9Khq.js' : 'assets/[name]-[hash].js') },
    },
  },
  worker: { format: 'es' },
  optimizeDeps: { exclude: ['@journeyapps/wa-sqlite'] },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    setupFiles: ['src/test/setup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
