// Listening to the program's events and sending the events the pages exchange with each other.
import { emit, emitTo, listen, type UnlistenFn } from '../platform';
import { showMainFromFloatingBall } from './commands';
import { DOCK_LIST_KEYS } from '../common/dockKeys';
import { readJson, storageReadable } from '../common/storage';
import { EVENTS } from './eventNames';
import type {
  AppSettings,
  DesktopIconState,
  InputMethodInfo,
  RunningApp,
  TaskbarVisibilityState,
  WeatherReport,
} from './types';

type Payload<T> = (payload: T) => void;

const onPayload =
  <T>(event: string) =>
  (callback: Payload<T>): Promise<UnlistenFn> =>
    listen<T>(event, (e) => callback(e.payload));
const onSignal =
  (event: string) =>
  (callback: () => void): Promise<UnlistenFn> =>
    listen<unknown>(event, () => callback());

export interface DockItems {
  webLinks: unknown[];
  apps: unknown[];
  files: unknown[];
  systemTools: unknown[];
}
export interface FileBrowserDirectoriesChanged {
  paths: string[];
}

// Any event by name, with its payload only.
export const onEvent = (event: string, callback: Payload<unknown>): Promise<UnlistenFn> => listen<unknown>(event, (e) => callback(e.payload));

export const onSettingsUpdated = onPayload<AppSettings>(EVENTS.settingsUpdated);
export const onDesktopIconStateChanged = onPayload<DesktopIconState>(EVENTS.desktopIconStateChanged);
export const onWeatherUpdated = onPayload<WeatherReport>(EVENTS.weatherUpdated);
export const onDockAppearancePreview = onPayload<Record<string, number>>(EVENTS.dockAppearancePreview);
export const onDockItemsUpdated = onPayload<DockItems>(EVENTS.dockItemsUpdated);
export const onExternalDockAppDragState = onPayload<Record<string, unknown>>(EVENTS.externalDockAppDragState);
export const onExternalDockAppDragHover = onPayload<Record<string, unknown>>(EVENTS.externalDockAppDragHover);
export const onOpenDockSettings = onPayload<unknown>(EVENTS.openDockSettings);
export const onOpenDockSystemTool = onPayload<string>(EVENTS.openDockSystemTool);
export const onTopBarAction = onPayload<string>(EVENTS.topBarAction);
export const onRunningAppsChanged = onPayload<RunningApp[]>(EVENTS.runningAppsChanged);
export const onFloatingBallVisibilityChanged = onPayload<boolean>(EVENTS.floatingBallVisibilityChanged);
export const onDockWindowVisibilityChanged = onPayload<boolean>(EVENTS.dockWindowVisibilityChanged);
export const onSystemTrayOverflowInteractionChanged = onPayload<boolean>(EVENTS.systemTrayOverflowInteractionChanged);
export const onTaskbarVisibilityChanged = onPayload<TaskbarVisibilityState>(EVENTS.taskbarVisibilityChanged);
export const onSystemInputMethodChanged = onPayload<InputMethodInfo>(EVENTS.systemInputMethodChanged);
export const onFileBrowserDirectoriesChanged = onPayload<FileBrowserDirectoriesChanged>(
  'file-browser-directories-changed',
);
export const onDockWindowResetPosition = onSignal(EVENTS.dockWindowResetPosition);
export const onSystemTrayIconsChanged = onSignal(EVENTS.systemTrayIconsChanged);
export const onDesktopFilesChanged = onSignal('desktop-files-changed');

// A missing key, unreadable JSON or a value that is not an array reads as an empty list; never throws.
function readStoredList(key: string): unknown[] {
  const stored = readJson(key);
  return stored.present && stored.ok && Array.isArray(stored.value) ? stored.value : [];
}

export function readDockItemLists(): DockItems {
  return {
    webLinks: readStoredList(DOCK_LIST_KEYS.webLinks),
    apps: readStoredList(DOCK_LIST_KEYS.apps),
    files: readStoredList(DOCK_LIST_KEYS.files),
    systemTools: readStoredList(DOCK_LIST_KEYS.systemTools),
  };
}

// A page that cannot read the stored lists has only empty ones: sending them would overwrite the
// lists of every page that can.
export const emitDockItemsUpdated = (): Promise<void> =>
  storageReadable() ? emit(EVENTS.dockItemsUpdated, readDockItemLists()) : Promise.resolve();
export const emitDockAppearancePreview = (change: Record<string, number>) =>
  emitTo('dock-window', EVENTS.dockAppearancePreview, change);
export const emitExternalDockAppDragState = (state: Record<string, unknown>) =>
  emitTo('dock-window', EVENTS.externalDockAppDragState, state);
export const emitExternalDockAppDragHover = (hover: Record<string, unknown>) =>
  emitTo('main', EVENTS.externalDockAppDragHover, hover);
export const emitOpenDockSettings = (item?: unknown) => emit(EVENTS.openDockSettings, item ?? null);
export const emitWeatherUpdated = (report: WeatherReport) => emit(EVENTS.weatherUpdated, report);

// These two bring the main window up first; when that fails the promise rejects and nothing is sent.
export async function openDockSystemTool(toolId: string): Promise<void> {
  await showMainFromFloatingBall();
  await emitTo('main', EVENTS.openDockSystemTool, toolId);
}
export async function sendTopBarAction(action: 'appearance' | 'settings'): Promise<void> {
  await showMainFromFloatingBall();
  await emitTo('main', EVENTS.topBarAction, action);
}
