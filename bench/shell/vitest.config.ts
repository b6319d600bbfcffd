// The shell's program-level benchmarks (the native ones are Google Benchmark programs beside them), run
// on demand, not under ctest: ORVELANE_BUILD_DIR=build npx vitest run --config bench/shell/vitest.config.ts
import { mergeConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import pages from '../pages/vitest.config.ts';

export default mergeConfig(pages, { root: fileURLToPath(new URL('.', import.meta.url)) });
