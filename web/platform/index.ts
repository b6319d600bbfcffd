// The page side of the application shell: the only module through which pages reach native code.
// invoke/listen/emit/emitTo, the current window, monitors, the updater, the opener and local files.
import { Bridge, readIdentity, stripIdentityFromAddress, type EventFrame, type SocketFactory } from './bridge';
import { installDragRegions } from './dragRegion';
import { installLinkOpener } from './opener';

export { remoteAddress } from './remote';
export { DRAG_REGION_ATTRIBUTE } from './dragRegion';

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;
export type UnlistenFn = () => void;
export type EventName = string;

export interface Event<T> {
  event: EventName;
  payload: T;
  // label of the window that emitted it; null for events from native code
  source: string | null;
  id: number;
}
export type EventCallback<T> = (event: Event<T>) => void;

let bridge: Bridge | null = null;
const socketFactory: SocketFactory = (url) => new WebSocket(url) as unknown as ReturnType<SocketFactory>;

// A page framed by another site (the session's desktop view) may be refused its storage: the identity
// in the address is enough then.
function sessionStorageOrNone(): Storage | undefined {
  try {
    return typeof sessionStorage === 'undefined' ? undefined : sessionStorage;
  } catch {
    return undefined;
  }
}

function currentBridge(): Bridge {
  if (bridge) return bridge;
  const loc = typeof window === 'undefined' ? undefined : window.location;
  const storage = sessionStorageOrNone();
  const identity = readIdentity(loc, storage);
  if (!identity || !loc) throw new Error('not running inside the application shell');
  stripIdentityFromAddress();
  // Local files (convertFileSrc) are served only to requests that carry the run's secret.
  if (typeof document !== 'undefined') document.cookie = `orvelane_secret=${identity.secret}; path=/; SameSite=Strict`;
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = new URLSearchParams({ label: identity.label, secret: identity.secret });
  bridge = new Bridge(identity, `${scheme}//${loc.host}/__bridge?${query}`, socketFactory);
  return bridge;
}

export function isInShell(): boolean {
  try {
    currentBridge();
    return true;
  } catch {
    return false;
  }
}

// Calls a command; resolves with its JSON result (an ArrayBuffer for binary results) and rejects with
// the command's error value (a string for every error of this program).
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  let b: Bridge;
  try {
    b = currentBridge();
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
  return b.invoke(cmd, args ?? {}) as Promise<T>;
}

export async function listen<T>(event: EventName, cb: EventCallback<T>): Promise<UnlistenFn> {
  const b = currentBridge();
  const first = !b.hasListeners(event);
  const id = b.addListener(event, cb as (e: EventFrame) => void);
  if (first) {
    try {
      await b.invoke('plugin:event|listen', { event });
    } catch (e) {
      b.removeListener(event, id);
      throw e;
    }
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    if (b.removeListener(event, id)) void b.invoke('plugin:event|unlisten', { event }).catch(() => {});
  };
}

export async function once<T>(event: EventName, cb: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => {};
  unlisten = await listen<T>(event, (e) => {
    unlisten();
    cb(e);
  });
  return unlisten;
}

// To every window (this one included).
export async function emit(event: EventName, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

// To the windows with one label.
export async function emitTo(label: string, event: EventName, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

export class LogicalSize {
  readonly type = 'Logical';
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}
export class PhysicalSize {
  readonly type = 'Physical';
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toLogical(scale: number): LogicalSize {
    return new LogicalSize(this.width / scale, this.height / scale);
  }
}
export class LogicalPosition {
  readonly type = 'Logical';
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
}
export class PhysicalPosition {
  readonly type = 'Physical';
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toLogical(scale: number): LogicalPosition {
    return new LogicalPosition(this.x / scale, this.y / scale);
  }
}

export type Theme = 'light' | 'dark';

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

interface RawMonitor {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor: number;
}

function toMonitor(m: RawMonitor | null): Monitor | null {
  if (!m) return null;
  return {
    name: m.name,
    size: new PhysicalSize(m.size.width, m.size.height),
    position: new PhysicalPosition(m.position.x, m.position.y),
    workArea: {
      position: new PhysicalPosition(m.workArea.position.x, m.workArea.position.y),
      size: new PhysicalSize(m.workArea.size.width, m.workArea.size.height),
    },
    scaleFactor: m.scaleFactor,
  };
}

// Events the shell sends to one window about itself.
export const WINDOW_EVENTS = {
  resized: 'window://resized',
  moved: 'window://moved',
  themeChanged: 'window://theme-changed',
  focus: 'window://focus',
  blur: 'window://blur',
  scaleChanged: 'window://scale-changed',
} as const;

export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${cmd}`, { label: this.label, ...args });
  }

  show(): Promise<void> {
    return this.call('show');
  }
  hide(): Promise<void> {
    return this.call('hide');
  }
  close(): Promise<void> {
    return this.call('close');
  }
  minimize(): Promise<void> {
    return this.call('minimize');
  }
  maximize(): Promise<void> {
    return this.call('maximize');
  }
  unmaximize(): Promise<void> {
    return this.call('unmaximize');
  }
  toggleMaximize(): Promise<void> {
    return this.call('toggle_maximize');
  }
  center(): Promise<void> {
    return this.call('center');
  }
  startDragging(): Promise<void> {
    return this.call('start_dragging');
  }
  isMaximized(): Promise<boolean> {
    return this.call('is_maximized');
  }
  isMinimized(): Promise<boolean> {
    return this.call('is_minimized');
  }
  isVisible(): Promise<boolean> {
    return this.call('is_visible');
  }
  isFocused(): Promise<boolean> {
    return this.call('is_focused');
  }
  setSize(size: LogicalSize | PhysicalSize): Promise<void> {
    return this.call('set_size', { value: { type: size.type, width: size.width, height: size.height } });
  }
  setPosition(pos: LogicalPosition | PhysicalPosition): Promise<void> {
    return this.call('set_position', { value: { type: pos.type, x: pos.x, y: pos.y } });
  }
  setAlwaysOnTop(alwaysOnTop: boolean): Promise<void> {
    return this.call('set_always_on_top', { value: alwaysOnTop });
  }
  setIgnoreCursorEvents(ignore: boolean): Promise<void> {
    return this.call('set_ignore_cursor_events', { value: ignore });
  }
  async innerSize(): Promise<PhysicalSize> {
    const s = await this.call<{ width: number; height: number }>('inner_size');
    return new PhysicalSize(s.width, s.height);
  }
  async outerSize(): Promise<PhysicalSize> {
    const s = await this.call<{ width: number; height: number }>('outer_size');
    return new PhysicalSize(s.width, s.height);
  }
  async innerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<{ x: number; y: number }>('inner_position');
    return new PhysicalPosition(p.x, p.y);
  }
  async outerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<{ x: number; y: number }>('outer_position');
    return new PhysicalPosition(p.x, p.y);
  }
  scaleFactor(): Promise<number> {
    return this.call('scale_factor');
  }
  async theme(): Promise<Theme | null> {
    return (await this.call<Theme | null>('theme')) ?? null;
  }
  title(): Promise<string> {
    return this.call('title');
  }

  // Events sent to this window only (by label).
  listen<T>(event: EventName, cb: EventCallback<T>): Promise<UnlistenFn> {
    return listen<T>(event, cb);
  }
  onResized(cb: (size: PhysicalSize) => void): Promise<UnlistenFn> {
    return listen<{ width: number; height: number }>(WINDOW_EVENTS.resized, (e) =>
      cb(new PhysicalSize(e.payload.width, e.payload.height)),
    );
  }
  onScaleChanged(cb: (scale: number) => void): Promise<UnlistenFn> {
    return listen<number>(WINDOW_EVENTS.scaleChanged, (e) => cb(e.payload));
  }
  onMoved(cb: (pos: PhysicalPosition) => void): Promise<UnlistenFn> {
    return listen<{ x: number; y: number }>(WINDOW_EVENTS.moved, (e) => cb(new PhysicalPosition(e.payload.x, e.payload.y)));
  }
  onThemeChanged(cb: (theme: Theme) => void): Promise<UnlistenFn> {
    return listen<Theme>(WINDOW_EVENTS.themeChanged, (e) => cb(e.payload));
  }
  onFocusChanged(cb: (focused: boolean) => void): Promise<UnlistenFn> {
    let offBlur: UnlistenFn = () => {};
    return listen(WINDOW_EVENTS.focus, () => cb(true)).then(async (offFocus) => {
      offBlur = await listen(WINDOW_EVENTS.blur, () => cb(false));
      return () => {
        offFocus();
        offBlur();
      };
    });
  }
}

let current: AppWindow | null = null;

// The window this page is shown in. Throws when the page is not inside the shell.
export function getCurrentWindow(): AppWindow {
  if (!current) current = new AppWindow(currentBridge().identity.label);
  return current;
}

export function currentWindowLabel(): string {
  return getCurrentWindow().label;
}

export async function currentMonitor(): Promise<Monitor | null> {
  return toMonitor(await invoke<RawMonitor | null>('plugin:window|current_monitor', { label: currentWindowLabel() }));
}

export async function primaryMonitor(): Promise<Monitor | null> {
  return toMonitor(await invoke<RawMonitor | null>('plugin:window|primary_monitor', { label: currentWindowLabel() }));
}

export async function cursorPosition(): Promise<PhysicalPosition> {
  const p = await invoke<{ x: number; y: number }>('plugin:window|cursor_position', { label: currentWindowLabel() });
  return new PhysicalPosition(p.x, p.y);
}

// Updater: check, then download (with progress events) and install the pending update.
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface RawUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(raw: RawUpdate) {
    this.rid = raw.rid;
    this.currentVersion = raw.currentVersion;
    this.version = raw.version;
    this.date = raw.date;
    this.body = raw.body;
    this.rawJson = raw.rawJson;
  }

  async download(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const b = currentBridge();
    const channel = b.openChannel((m) => onEvent?.(m as DownloadEvent));
    try {
      await invoke('plugin:updater|download', { rid: this.rid, onEvent: channel });
    } finally {
      b.closeChannel(channel);
    }
  }

  async install(): Promise<void> {
    await invoke('plugin:updater|install', { rid: this.rid });
  }

  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    await this.download(onEvent);
    await this.install();
  }
}

// The pending update, or null when the manifest offers nothing newer; rejects when the manifest cannot be
// fetched or its signature does not verify.
export async function check(): Promise<Update | null> {
  const raw = await invoke<RawUpdate | null>('plugin:updater|check', {});
  return raw ? new Update(raw) : null;
}

export const updater = { check };

// Opens a URL with the system's handler (http, https, mailto and tel only).
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

// The page address under which the shell serves a local file (only inside the allowed folders).
export function convertFileSrc(path: string): string {
  return `/__localfile/${encodeURIComponent(path)}`;
}

if (typeof document !== 'undefined' && typeof window !== 'undefined') {
  installLinkOpener(document, (url) => {
    if (isInShell()) void openUrl(url).catch(() => {});
  });
}
if (typeof document !== 'undefined' && typeof window !== 'undefined') {
  installDragRegions(document, () => {
    if (isInShell()) void getCurrentWindow().startDragging().catch(() => {});
  });
}
