// The dock pages' reading of the settings record: which switches count as on, the record the shell
// page works with when `load_settings` fails, and the timing and size constants of the dock shell.
import { isSettingOn, pageSettings, type AppSettings, type SettingKey } from '../api';

export const isOn = (settings: AppSettings | null | undefined, key: SettingKey): boolean => isSettingOn(settings, key);

export function numberSetting(settings: AppSettings | null | undefined, key: SettingKey, fallback: number): number {
  const value = settings?.[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export type DockEdge = 'bottom' | 'top' | 'left' | 'right';

export function dockEdge(value: unknown): DockEdge {
  return value === 'top' || value === 'left' || value === 'right' ? value : 'bottom';
}

export const isVerticalEdge = (edge: DockEdge) => edge === 'left' || edge === 'right';

export const fallbackDockSettings = (): AppSettings => pageSettings('dock');

export const DOCK_SHELL = {
  pointerFastMs: 50,
  pointerSlowMs: 250,
  hoveredRaiseGapMs: 250,
  foregroundMs: 1000,
  alwaysOnTopRaiseGapMs: 1000,
  foregroundAfterRunningAppsMs: 80,
  nearMarginPx: 120,
  closeMarginPx: 28,
  stripPx: 8,
  leaveBeyondPx: 12,
  hideDelayMinMs: 650,
  hideDelayMs: 900,
  stripReleasePauseMs: 120,
  topBarReplaceMs: 180,
  placementSettingMs: 400,
  extraSizingMs: [300, 1000] as readonly number[],
  retryDelaysMs: [500, 1000, 2000, 4000, 8000, 15000, 30000] as readonly number[],
  minSidePx: 72,
  minLengthPx: 220,
  alongEdgePadPx: 24,
  acrossEdgePadPx: 32,
  verticalExtraWidthPx: 170,
  windowMonitorInsetPx: 8,
  barWindowInsetPx: 24,
} as const;
