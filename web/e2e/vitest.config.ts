// Browser tests of the built pages (run after the build; see tests/e2e/splash).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: __dirname,
  test: {
    include: ['**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // a poll without a deadline of its own waits up to 10 s, not vitest's 1 s
    expect: { poll: { timeout: 10_000 } },
  },
});
