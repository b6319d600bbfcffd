// The dock controls' switches: what each shows, when it is disabled, and the keys a change saves
// (the couplings follow the settings normaliser, so what is saved is what comes back).
import { isSettingOn, type AppSettings } from '../api';
import { readText, removeKey, writeText } from '../common/storage';

export type DockSwitchKey = 'dockAlwaysOnTop' | 'dockSnapToEdge' | 'dockAutoHide' | 'dockPreventMaximizedOverlap' | 'dockDragLocked';

export interface DockSwitchState {
  on: boolean;
  disabled: boolean;
}

export function dockSwitchState(key: DockSwitchKey, record: AppSettings): DockSwitchState {
  const snapOff = record.dockSnapToEdge === false;
  const autoHideOn = record.dockAutoHide === true;
  switch (key) {
    case 'dockSnapToEdge':
      return { on: isSettingOn(record, 'dockSnapToEdge'), disabled: false };
    case 'dockAutoHide':
      return { on: autoHideOn, disabled: snapOff };
    case 'dockPreventMaximizedOverlap':
      return { on: !autoHideOn && !snapOff && record.dockPreventMaximizedOverlap !== false, disabled: snapOff || autoHideOn };
    default:
      return { on: isSettingOn(record, key), disabled: false };
  }
}

// Turning auto-hide on switches the overlap guard off; the user's own value is kept here so that
// turning auto-hide off again gives it back.
export const PREVENT_OVERLAP_BEFORE_AUTO_HIDE_KEY = 'orvelane_dock_prevent_overlap_before_auto_hide';

// The keys a click saves, or null when the switch is disabled. `preventBeforeAutoHide` is the overlap
// guard's value from before auto-hide was turned on, when known.
export function dockSwitchChange(key: DockSwitchKey, record: AppSettings, preventBeforeAutoHide?: boolean): Partial<AppSettings> | null {
  const state = dockSwitchState(key, record);
  if (state.disabled) return null;
  switch (key) {
    case 'dockSnapToEdge':
      return state.on
        ? { dockSnapToEdge: false, dockAutoHide: false, dockPreventMaximizedOverlap: false }
        : { dockSnapToEdge: true, dockDragLocked: true };
    case 'dockAutoHide':
      if (!state.on) return { dockAutoHide: true, dockPreventMaximizedOverlap: false, dockDragLocked: true };
      return preventBeforeAutoHide === undefined ? { dockAutoHide: false } : { dockAutoHide: false, dockPreventMaximizedOverlap: preventBeforeAutoHide };
    case 'dockPreventMaximizedOverlap':
      // The stored value flips (absent counts as true), whatever the switch shows.
      return { dockPreventMaximizedOverlap: !isSettingOn(record, 'dockPreventMaximizedOverlap') };
    default:
      return { [key]: !state.on };
  }
}

// A switch's change with the overlap guard's value kept across auto-hide (in local storage, so it
// outlives the dialog and the page).
export function dockSwitchChangeRemembering(key: DockSwitchKey, record: AppSettings): Partial<AppSettings> | null {
  if (key !== 'dockAutoHide') return dockSwitchChange(key, record);
  const kept = readText(PREVENT_OVERLAP_BEFORE_AUTO_HIDE_KEY);
  const change = dockSwitchChange(key, record, kept === 'true' ? true : kept === 'false' ? false : undefined);
  if (change?.dockAutoHide === true) writeText(PREVENT_OVERLAP_BEFORE_AUTO_HIDE_KEY, String(isSettingOn(record, 'dockPreventMaximizedOverlap')));
  else if (change) removeKey(PREVENT_OVERLAP_BEFORE_AUTO_HIDE_KEY);
  return change;
}

// The dock controls' "恢复默认" (auto-hide is left as it is).
export const DOCK_CONTROLS_RESET = {
  dockWindowScale: 1,
  dockWindowOpacity: 0,
  dockIconScale: 1,
  dockMagnification: 110.5,
  dockSnapToEdge: true,
  dockPreventMaximizedOverlap: true,
  dockAlwaysOnTop: true,
  dockDragLocked: true,
  dockPosition: 'bottom',
} as const;

// The icon section's "恢复默认".
export const DOCK_ICONS_RESET = {
  showDockReflections: false,
  showSystemTray: true,
  showSystemMenu: true,
  showDockSearch: true,
  showSystemNetwork: true,
  showSystemSound: true,
} as const;
