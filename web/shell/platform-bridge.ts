// The desktop shell's page-side interface as this bundle's pages use it (commands, events, the current
// window). Until web/platform lands every call rejects, so pages fall back as when the shell refuses.
// Switching to the real module is a one-line change in `loadPlatform`.

export type Unlisten = () => void;

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export interface ShellWindow {
  readonly label: string;
}

export interface Platform {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  getCurrentWindow(): ShellWindow;
}

const unavailable = (): Error => new Error('desktop shell interface is not available');

const absentPlatform: Platform = {
  invoke: () => Promise.reject(unavailable()),
  listen: () => Promise.reject(unavailable()),
  emit: () => Promise.reject(unavailable()),
  emitTo: () => Promise.reject(unavailable()),
  getCurrentWindow: () => {
    throw unavailable();
  },
};

// Loaded on demand: the router must not wait for the shell module before it can draw a view.
export async function loadPlatform(): Promise<Platform> {
  return absentPlatform;
}

export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return (await loadPlatform()).invoke<T>(command, args);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  return (await loadPlatform()).emit(event, payload);
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return (await loadPlatform()).emitTo(label, event, payload);
}

export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
  return (await loadPlatform()).listen<T>(event, handler);
}

export async function currentWindowLabel(): Promise<string> {
  return (await loadPlatform()).getCurrentWindow().label;
}
