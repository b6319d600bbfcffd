import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  plugins: [react()],
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    environment: 'node',
    // ctest runs every page group at once: few workers each keeps a loaded machine answering.
    maxWorkers: 2,
  },
});
