// What the dock shell's rules act through: the bar's DOM on the page (`ShellPorts`), native code
// (`DockBridge`, bound in dockBridge.ts) and the clock; and `DockCore`, the facts the shell's parts
// share (the settings, the edge, visibility, the drags, the window's position).
import type * as api from '../api';
import type { AppSettings, SettingKey } from '../api';
import type { Clock, TimerSet } from '../common/clock';
import type { Rect } from './dockMath';
import type { DockEdge } from './dockSettings';

export const POINTER_EVENT = 'orvelane:dock-pointer-position';

export interface PointerDetail {
  x: number;
  y: number;
  interactive: boolean;
}

export interface ShellPorts {
  // CSS pixels relative to the window; null while the bar is not drawn.
  panelRect(): Rect | null;
  barBox(): { width: number; height: number } | null;
  // The edge and scale the bar on the page was last drawn with; its measures belong to them.
  drawn?(): { edge: DockEdge; scale: number } | null;
  isMagnifying(): boolean;
  // Centres of the tool section's items along the edge.
  toolCentres(): number[];
  overMenuAt(x: number, y: number): boolean;
  setRootSize(width: number, height: number): void;
  devicePixelRatio(): number;
  sendPointer(detail: PointerDetail): void;
  frame(cb: () => void): void;
  // Something the page draws changed (scale cap, extents, external drag, settings).
  changed(): void;
}

// The monitor as the sizing reads it, in physical pixels.
export interface MonitorArea {
  scaleFactor: number;
  size: { width: number; height: number };
  workArea: { size: { width: number; height: number } };
}

type Commands = typeof api;
export type DockBridge = Pick<
  Commands,
  | 'raiseDockWindow'
  | 'sinkDockWindow'
  | 'sinkDockWindowBehindForeground'
  | 'setDockReservedSpace'
  | 'autoHideDockWindow'
  | 'autoHideDockWindowAnimated'
  | 'revealDockWindow'
  | 'revealDockWindowAnimated'
  | 'snapDockWindowToEdge'
  | 'resizeDockWindow'
  | 'getDockWindowVisible'
  | 'finishDockWindowDrag'
  | 'setDockWindowIgnoreCursorEvents'
  | 'isDockCursorExposed'
  | 'isForegroundAppFullscreen'
  | 'isForegroundAppMaximizedOrFullscreen'
  | 'emitExternalDockAppDragHover'
  | 'saveSettings'
> & {
  // Physical pixels.
  outerPosition(): Promise<{ x: number; y: number }>;
  outerSize(): Promise<{ width: number; height: number }>;
  cursorPosition(): Promise<{ x: number; y: number }>;
  currentMonitor(): Promise<MonitorArea | null>;
  primaryMonitor(): Promise<MonitorArea | null>;
};

export interface ExternalDrag {
  active: boolean;
  name: string;
  icon: string | null;
  hovered: boolean;
  insertIndex: number | null;
  // Pointer in CSS pixels relative to the window.
  x: number;
  y: number;
}

export const NO_EXTERNAL_DRAG: ExternalDrag = { active: false, name: '', icon: null, hovered: false, insertIndex: null, x: 0, y: 0 };

// What the page draws and the facts every part of the shell reads.
export interface DockCoreState {
  settings: AppSettings | null;
  // False while the page works with the fallback record: nothing is saved then.
  settingsReal: boolean;
  edge: DockEdge | null;
  visible: boolean;
  visibilityKnown: boolean;
  // Counts visibility changes: a task started before one is over.
  visGen: number;
  // Physical pixels; the pointer maps against it.
  lastPos: { x: number; y: number };
  clickThrough: boolean | null;
  floatingDrag: boolean;
  itemDrag: boolean;
  external: ExternalDrag;
  scaleCap: number;
  maxExtent: number;
  requiredExtent: number;
  disposed: boolean;
}

export interface DockCore {
  s: DockCoreState;
  page: ShellPorts;
  bridge: DockBridge;
  clock: Clock;
  // Every timer of the shell; all die with it.
  timers: TimerSet;
  on(key: SettingKey): boolean;
  edge(): DockEdge;
  autoHideActive(): boolean;
  rememberPosition(): Promise<void>;
}

export const warn = (prefix: string, error: unknown) => console.warn(prefix, error);
