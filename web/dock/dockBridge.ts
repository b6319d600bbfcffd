// The dock shell's binding to native code: its commands, and the window, monitor and cursor reads.
import * as api from '../api';
import { currentMonitor, cursorPosition, getCurrentWindow, primaryMonitor } from '../api';
import type { DockBridge } from './dockPorts';

export function dockBridge(): DockBridge {
  return {
    raiseDockWindow: api.raiseDockWindow,
    sinkDockWindow: api.sinkDockWindow,
    sinkDockWindowBehindForeground: api.sinkDockWindowBehindForeground,
    setDockReservedSpace: api.setDockReservedSpace,
    autoHideDockWindow: api.autoHideDockWindow,
    autoHideDockWindowAnimated: api.autoHideDockWindowAnimated,
    revealDockWindow: api.revealDockWindow,
    revealDockWindowAnimated: api.revealDockWindowAnimated,
    snapDockWindowToEdge: api.snapDockWindowToEdge,
    resizeDockWindow: api.resizeDockWindow,
    getDockWindowVisible: api.getDockWindowVisible,
    finishDockWindowDrag: api.finishDockWindowDrag,
    setDockWindowIgnoreCursorEvents: api.setDockWindowIgnoreCursorEvents,
    isDockCursorExposed: api.isDockCursorExposed,
    isForegroundAppFullscreen: api.isForegroundAppFullscreen,
    isForegroundAppMaximizedOrFullscreen: api.isForegroundAppMaximizedOrFullscreen,
    emitExternalDockAppDragHover: api.emitExternalDockAppDragHover,
    saveSettings: api.saveSettings,
    outerPosition: () => getCurrentWindow().outerPosition(),
    outerSize: () => getCurrentWindow().outerSize(),
    cursorPosition,
    currentMonitor,
    primaryMonitor,
  };
}
