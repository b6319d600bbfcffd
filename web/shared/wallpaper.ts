// The wallpaper table, the saved wallpaper preference and the body theme class shared by the main
// surface, the settings dialog and the start module.
import { isRecord, readText, writeJson } from '../common/storage';

export type ThemeMode = 'light' | 'dark';

export interface WallpaperOption {
  id: 'mist' | 'flow';
  title: string;
  dark: string;
  light: string;
  className: string;
}

export const wallpaperOptions: readonly WallpaperOption[] = [
  { id: 'mist', title: '晨雾', dark: 'wallpaper_mist_dark.png', light: 'wallpaper_mist_light.png', className: 'mist-card' },
  { id: 'flow', title: '流光', dark: 'theme_dark_preview.jpg', light: 'theme_light_preview.jpg', className: 'default-card' },
];

export const WALLPAPER_PREFERENCE_KEY = 'orvelane_wallpaper_preference';

export interface WallpaperPreference {
  wallpaper: WallpaperOption['id'];
  theme: string;
}

export function normalizeWallpaperId(id: unknown): WallpaperOption['id'] {
  if (typeof id !== 'string' || id === '' || id === 'default' || id.startsWith('wallpaper_mist')) return 'mist';
  if (id.startsWith('theme_')) return 'flow';
  return wallpaperOptions.find((option) => option.id === id)?.id ?? 'mist';
}

export function resolveTheme(theme: unknown): ThemeMode {
  if (theme === 'light' || theme === 'dark') return theme;
  try {
    if (typeof globalThis.matchMedia !== 'function') return 'light';
    return globalThis.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

export function wallpaperImage(wallpaperId: unknown, mode: ThemeMode): string {
  const row = wallpaperOptions.find((option) => option.id === normalizeWallpaperId(wallpaperId)) ?? wallpaperOptions[0];
  return mode === 'dark' ? row.dark : row.light;
}

export function applyWallpaper(wallpaperId: unknown, theme: unknown, mode: ThemeMode = resolveTheme(theme)): void {
  const body = document.body;
  body.classList.remove('theme-light', 'theme-dark');
  body.classList.add(mode === 'dark' ? 'theme-dark' : 'theme-light');
  const url = new URL(wallpaperImage(wallpaperId, mode), document.baseURI).href;
  document.documentElement.style.setProperty('--wallpaper-image', `url(${JSON.stringify(url)})`);
}

export function saveWallpaperPreference(wallpaperId: unknown, theme?: string | null): void {
  const preference: WallpaperPreference = { wallpaper: normalizeWallpaperId(wallpaperId), theme: theme ?? 'dark' };
  writeJson(WALLPAPER_PREFERENCE_KEY, preference);
}

// Applied before the main view is first drawn, so the wallpaper is right before the settings arrive.
export function applySavedWallpaperPreference(): void {
  const fallback = () => applyWallpaper('mist', 'dark', 'dark');
  const text = readText(WALLPAPER_PREFERENCE_KEY);
  if (text === null) return fallback();
  try {
    const saved: unknown = JSON.parse(text);
    if (!isRecord(saved)) return fallback();
    applyWallpaper(saved.wallpaper, saved.theme);
  } catch {
    fallback();
  }
}
