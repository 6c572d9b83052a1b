// The browser tests: Debian's Chromium against the backend stand-in and its PostgreSQL.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: process.env.npm_lifecycle_event === 'bench:sync' ? ['e2e/**/*.bench.ts'] : ['e2e/**/*.e2e.test.ts'],
    environment: 'node',
    // the longest test took 54 s on two cores of a busy machine
    testTimeout: 240_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
