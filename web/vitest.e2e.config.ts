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
    // a poll without a deadline of its own waits up to 30 s, not vitest's 1 s: on two busy cores
    // a chart or a figure can take several seconds to show
    expect: { poll: { timeout: 30_000 } },
  },
});
