// The pages' one doorway to native code: command wrappers, event names, listen and send helpers, defaults.
export * from './commands';
export * from './events';
export * from './eventNames';
export * from './defaults';
export * from './timeout';
export type * from './types';
