// What the page benches put into their pages: the pages' own invoke, bundled on its own.
export { invoke } from '../../web/platform/index';
