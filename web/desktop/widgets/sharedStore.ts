// One in-page copy per storage key, shared by every instance of a widget (the grid's duplicates, the
// hidden instance that opens a modal, the settings dialog's previews): each reads the same value and
// every write goes through the store, so no instance overwrites another's changes with a stale copy.
import { useCallback, useSyncExternalStore } from 'react';

export interface SharedStore<T> {
  readonly key: string;
  get(): T;
  set(update: T | ((current: T) => T)): void;
  subscribe(listener: () => void): () => void;
  // Reads storage again (another page of the origin wrote the key).
  reload(): void;
  // Writes a pending delayed save now.
  flush(): void;
}

export interface SharedStoreOptions<T> {
  load: () => T;
  save: (value: T) => void;
  // 0: every change is written at once; otherwise this long after the last change.
  saveDelayMs?: number;
  // Write the loaded value back once (defaults and migrated forms reach storage).
  saveAfterLoad?: boolean;
}

const stores = new Map<string, SharedStore<unknown>>();

export function sharedStore<T>(key: string, options: SharedStoreOptions<T>): SharedStore<T> {
  const known = stores.get(key);
  if (known) return known as SharedStore<T>;

  const delay = options.saveDelayMs ?? 0;
  const listeners = new Set<() => void>();
  let loaded = false;
  let value: T;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const write = () => {
    timer = undefined;
    options.save(value);
  };
  const scheduleWrite = () => {
    if (delay <= 0) {
      write();
      return;
    }
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(write, delay);
  };
  const notify = () => listeners.forEach((listener) => listener());
  const ensureLoaded = () => {
    if (loaded) return;
    loaded = true;
    value = options.load();
    if (options.saveAfterLoad) scheduleWrite();
  };

  const store: SharedStore<T> = {
    key,
    get() {
      ensureLoaded();
      return value;
    },
    set(update) {
      ensureLoaded();
      const next = typeof update === 'function' ? (update as (current: T) => T)(value) : update;
      if (Object.is(next, value)) return;
      value = next;
      scheduleWrite();
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    reload() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      loaded = true;
      value = options.load();
      notify();
    },
    flush() {
      if (timer !== undefined) {
        clearTimeout(timer);
        write();
      }
    },
  };
  stores.set(key, store as SharedStore<unknown>);
  return store;
}

export function useSharedStore<T>(store: SharedStore<T>): [T, (update: T | ((current: T) => T)) => void] {
  const value = useSyncExternalStore(store.subscribe, store.get, store.get);
  const set = useCallback((update: T | ((current: T) => T)) => store.set(update), [store]);
  return [value, set];
}
