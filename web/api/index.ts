// The pages' one doorway to native code: command wrappers, event names, listen and send helpers, the
// shell's window and updater calls, defaults.
export * from './commands';
export * from './events';
export * from './eventNames';
export * from './window';
export * from './defaults';
export * from './settingsTable';
export type * from './settingsRecord';
export * from './timeout';
export type * from './types';
