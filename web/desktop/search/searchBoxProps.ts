// What the main surface hands the search box it loads (web/desktop/surfaceSlots.ts).
import type { AppEntry, AppSettings, DesktopEntry } from '../../api';
import type { SaveSettings } from '../../shared/settingsSaves';

// The search box gets the surface's lists and settings, and the events meant for it as tokens that
// change once per event (undefined until the first).
export interface SearchBoxProps {
  apps: AppEntry[];
  desktopFiles: DesktopEntry[];
  settings: AppSettings | undefined;
  saveSettings: SaveSettings;
  // Increases on `dock-items-updated` and on the browser's storage event.
  dockVersion: number;
  // `global-search-requested`: close the dropdown, open the full-screen view.
  fullscreenSearchToken: number | undefined;
  // `global-hotkey-focus-requested` (source "hotkey") and `floating-ball-clicked` (source "floating-ball").
  focusRequest: { source: 'hotkey' | 'floating-ball'; token: number } | undefined;
  scale: number;
}
