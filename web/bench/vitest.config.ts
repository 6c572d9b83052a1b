// Benchmarks of the page's own code under Node (npm run bench:tree); they print figures and never fail on them.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: __dirname,
  esbuild: { jsx: 'automatic' },
  test: { include: ['**/*.bench.tsx'], environment: 'happy-dom', testTimeout: 600_000 },
});
