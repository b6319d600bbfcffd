// What bridge-reply.bench.ts puts into its page: the pages' own invoke, bundled on its own.
export { invoke } from '../../web/platform/index';
