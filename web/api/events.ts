// Listening to the program's events and sending the events the pages exchange with each other. Every
// helper takes its payload type from EventPayloads, so a page cannot hear or send another kind.
import { emit, emitTo, listen, type UnlistenFn } from '../platform';
import { showMainFromFloatingBall } from './commands';
import { DOCK_LIST_KEYS } from '../common/dockKeys';
import { readJson, storageReadable } from '../common/storage';
import { EVENTS, type EventName, type EventPayloads } from './eventNames';
import type { DockItems } from './types';

export type { UnlistenFn };

type Payload<E extends EventName> = (payload: EventPayloads[E]) => void;
type SignalEvent = { [E in EventName]: EventPayloads[E] extends null ? E : never }[EventName];

const onPayload =
  <E extends EventName>(event: E) =>
  (callback: Payload<E>): Promise<UnlistenFn> =>
    listen<EventPayloads[E]>(event, (e) => callback(e.payload));
const onSignal =
  (event: SignalEvent) =>
  (callback: () => void): Promise<UnlistenFn> =>
    listen<unknown>(event, () => callback());
const send = <E extends EventName>(event: E, payload: EventPayloads[E]): Promise<void> => emit(event, payload);
const sendTo = <E extends EventName>(label: string, event: E, payload: EventPayloads[E]): Promise<void> =>
  emitTo(label, event, payload);

// Any event of the table by name, with its payload only.
export const onEvent = <E extends EventName>(event: E, callback: Payload<E>): Promise<UnlistenFn> =>
  listen<EventPayloads[E]>(event, (e) => callback(e.payload));

export const onSettingsUpdated = onPayload(EVENTS.settingsUpdated);
export const onWeatherUpdated = onPayload(EVENTS.weatherUpdated);
export const onDockAppearancePreview = onPayload(EVENTS.dockAppearancePreview);
export const onDockItemsUpdated = onPayload(EVENTS.dockItemsUpdated);
export const onExternalDockAppDragState = onPayload(EVENTS.externalDockAppDragState);
export const onOpenDockSystemTool = onPayload(EVENTS.openDockSystemTool);
export const onRunningAppsChanged = onPayload(EVENTS.runningAppsChanged);
export const onFloatingBallVisibilityChanged = onPayload(EVENTS.floatingBallVisibilityChanged);
export const onDockWindowVisibilityChanged = onPayload(EVENTS.dockWindowVisibilityChanged);
export const onSystemTrayOverflowInteractionChanged = onPayload(EVENTS.systemTrayOverflowInteractionChanged);
export const onTaskbarVisibilityChanged = onPayload(EVENTS.taskbarVisibilityChanged);
export const onSystemInputMethodChanged = onPayload(EVENTS.systemInputMethodChanged);
export const onFileBrowserDirectoriesChanged = onPayload(EVENTS.fileBrowserDirectoriesChanged);
export const onAiChatQuery = onPayload(EVENTS.aiChatQuery);
export const onDockWindowResetPosition = onSignal(EVENTS.dockWindowResetPosition);
export const onSystemTrayIconsChanged = onSignal(EVENTS.systemTrayIconsChanged);
export const onDesktopFilesChanged = onSignal(EVENTS.desktopFilesChanged);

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
  storageReadable() ? send(EVENTS.dockItemsUpdated, readDockItemLists()) : Promise.resolve();
export const emitDockAppearancePreview = (change: EventPayloads['dock-appearance-preview']) =>
  sendTo('dock-window', EVENTS.dockAppearancePreview, change);
export const emitExternalDockAppDragState = (state: EventPayloads['external-dock-app-drag-state']) =>
  sendTo('dock-window', EVENTS.externalDockAppDragState, state);
export const emitExternalDockAppDragHover = (hover: EventPayloads['external-dock-app-drag-hover']) =>
  sendTo('main', EVENTS.externalDockAppDragHover, hover);
export const emitOpenDockSettings = (item?: unknown) => send(EVENTS.openDockSettings, item ?? null);
export const emitWeatherUpdated = (report: EventPayloads['weather-updated']) => send(EVENTS.weatherUpdated, report);

// These two bring the main window up first; when that fails the promise rejects and nothing is sent.
export async function openDockSystemTool(toolId: string): Promise<void> {
  await showMainFromFloatingBall();
  await sendTo('main', EVENTS.openDockSystemTool, toolId);
}
export async function sendTopBarAction(action: 'appearance' | 'settings'): Promise<void> {
  await showMainFromFloatingBall();
  await sendTo('main', EVENTS.topBarAction, action);
}
