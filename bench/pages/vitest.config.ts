import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// Page benchmarks run as one long "test" each, printing their figures: not part of ctest.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  test: {
    include: ['**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
