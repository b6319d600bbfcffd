// The records that commands answer and events carry, as the pages see them (compact JSON, keys as sent);
// the settings record is settingsRecord.ts's.

export type FileKind = 'document' | 'image' | 'video' | 'archive' | 'folder' | 'shortcut' | 'other';

export interface AppStatus {
  app_name: string;
  version: string;
  platform: string;
}
export interface GeoPosition {
  latitude: number;
  longitude: number;
}
export interface UpdatePolicy {
  minSupportedVersion: string;
  forceUpdate: boolean;
  message: string | null;
  hotUpdateVersion: string | null;
  hotUpdateUrl: string | null;
  hotUpdateForce: boolean | null;
  hotUpdateMessage: string | null;
  source: 'remote' | 'fallback';
}
export interface BatchFailure {
  path: string;
  reason: string;
}
export interface BatchOutcome {
  succeeded: string[];
  failed: BatchFailure[];
}
export interface AppEntry {
  name: string;
  path: string;
  icon: string | null;
  targetPath: string | null;
  searchOnly: boolean;
}
export interface TaskbarPinnedApps {
  apps: AppEntry[];
  missingApps: AppEntry[];
}
export interface DesktopEntry {
  name: string;
  path: string;
  extension: string | null;
  kind: FileKind;
  shortcutTargetKind: FileKind | null;
  shortcutTargetExtension: string | null;
  shortcutTargetPath: string | null;
  shortcutTargetSize: number | null;
  size: number;
  modifiedAt: number | null;
  icon: string | null;
}
export interface DirectoryListing {
  path: string;
  files: DesktopEntry[];
}
export interface GlobalSearchHit {
  name: string;
  path: string;
  kind: FileKind;
  modifiedAt: number | null;
  size: number;
}
export interface TextPreview {
  content: string;
  truncated: boolean;
  encoding: string;
}
export type SearchItemKind = 'document' | 'folder' | 'image' | 'audioVideo' | 'archive' | 'executable' | 'other';
export interface IndexedItem {
  name: string;
  path: string;
  kind: SearchItemKind;
  size: number;
  modifiedAt?: number | null;
}
export interface SearchCounts {
  all: number;
  document: number;
  folder: number;
  image: number;
  audioVideo: number;
  archive: number;
  executable: number;
  other: number;
}
export interface SearchIndexStatus {
  phase: string;
  indexedCount: number;
  updatedAt: number | null;
  truncated: boolean;
  rootCount: number;
  error: string | null;
}
export interface LocalSearchResult {
  query: string;
  items: IndexedItem[];
  counts: SearchCounts;
  total: number;
  offset: number;
  limit: number;
  status: SearchIndexStatus;
}
export interface DesktopIconState {
  supported: boolean;
  visible: boolean;
  message: string;
}
export interface TrayIconEntry {
  id: string;
  name: string;
  icon: string;
}
export interface TaskbarVisibilityState {
  supported: boolean;
  visible: boolean;
  trayIcons?: TrayIconEntry[];
}
export interface InputMethodInfo {
  label: string;
  id: string;
  icon: string | null;
}
export interface MediaSessionState {
  available: boolean;
  title: string;
  artist: string;
  sourceAppId: string;
  playing: boolean;
  canTogglePlayPause: boolean;
}
export interface SystemSoundState {
  muted: boolean;
  volumePercent: number;
}
export interface TopBarSystemState {
  inputMethod: string;
  inputMethodId: string;
  inputMethodIcon: string | null;
  muted: boolean;
  batteryPercent: number | null;
  charging: boolean;
}
export interface RunningWindow {
  id: string;
  title: string;
  active: boolean;
  minimized: boolean;
}
export interface RunningApp {
  id: string;
  identity: string;
  name: string;
  executablePath: string;
  icon: string | null;
  active: boolean;
  minimized: boolean;
  notificationBadge: unknown;
  windows: RunningWindow[];
}
// The weather module's report; passed on unchanged.
export type WeatherReport = Record<string, unknown>;

// The payloads of the events pages send each other.
export interface DockItems {
  webLinks: unknown[];
  apps: unknown[];
  files: unknown[];
  systemTools: unknown[];
}
// One changed appearance value, or all four at their defaults.
export type DockAppearanceChange = Record<string, number>;
export type ExternalDockAppDragState = Record<string, unknown>;
export type ExternalDockAppDragHover = Record<string, unknown>;
export interface FileBrowserDirectoriesChanged {
  paths: string[];
}
