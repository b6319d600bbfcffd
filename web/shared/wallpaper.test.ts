// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applySavedWallpaperPreference,
  applyWallpaper,
  normalizeWallpaperId,
  resolveTheme,
  saveWallpaperPreference,
  WALLPAPER_PREFERENCE_KEY,
} from './wallpaper';

function mockColorScheme(dark: boolean | 'missing') {
  if (dark === 'missing') {
    vi.stubGlobal('matchMedia', undefined);
    return;
  }
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && dark }));
}

const wallpaperVar = () => document.documentElement.style.getPropertyValue('--wallpaper-image');

beforeEach(() => {
  localStorage.clear();
  document.body.className = '';
  document.documentElement.style.removeProperty('--wallpaper-image');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('normalizeWallpaperId', () => {
  it.each([
    ['', 'mist'],
    [undefined, 'mist'],
    [null, 'mist'],
    ['default', 'mist'],
    ['wallpaper_mist_light', 'mist'],
    ['theme_dark', 'flow'],
    ['flow', 'flow'],
    ['mist', 'mist'],
    ['aurora', 'mist'],
    [42, 'mist'],
  ])('%j -> %s', (id, expected) => {
    expect(normalizeWallpaperId(id)).toBe(expected);
  });
});

describe('resolveTheme', () => {
  it('keeps explicit modes and follows the system otherwise', () => {
    mockColorScheme(true);
    expect(resolveTheme('light')).toBe('light');
    expect(resolveTheme('system')).toBe('dark');
    mockColorScheme(false);
    expect(resolveTheme('dark')).toBe('dark');
    expect(resolveTheme('system')).toBe('light');
    mockColorScheme('missing');
    expect(resolveTheme(undefined)).toBe('light');
  });
});

describe('applyWallpaper', () => {
  it('sets the body class and an absolute url of the chosen image', () => {
    document.body.classList.add('theme-light');
    applyWallpaper('theme_x', 'dark');
    expect(document.body.className).toBe('theme-dark');
    expect(wallpaperVar()).toBe(`url("${new URL('theme_dark_preview.jpg', document.baseURI).href}")`);
    applyWallpaper('nothing', 'light');
    expect(document.body.className).toBe('theme-light');
    expect(wallpaperVar()).toContain('/wallpaper_mist_light.png"');
  });
});

describe('saved preference', () => {
  it('starts on dark mist without a saved preference', () => {
    applySavedWallpaperPreference();
    expect(document.body.classList.contains('theme-dark')).toBe(true);
    expect(wallpaperVar()).toContain('/wallpaper_mist_dark.png"');
  });

  it('starts on the saved light flow image', () => {
    localStorage.setItem(WALLPAPER_PREFERENCE_KEY, JSON.stringify({ wallpaper: 'flow', theme: 'light' }));
    applySavedWallpaperPreference();
    expect(document.body.classList.contains('theme-light')).toBe(true);
    expect(wallpaperVar()).toContain('/theme_light_preview.jpg"');
  });

  it('follows the system colour scheme for a saved "system" theme', () => {
    mockColorScheme(false);
    localStorage.setItem(WALLPAPER_PREFERENCE_KEY, JSON.stringify({ wallpaper: 'mist', theme: 'system' }));
    applySavedWallpaperPreference();
    expect(document.body.classList.contains('theme-light')).toBe(true);
  });

  it.each(['{not json', 'null', '[1]', '"flow"'])('falls back to dark mist for the stored text %j', (stored) => {
    localStorage.setItem(WALLPAPER_PREFERENCE_KEY, stored);
    applySavedWallpaperPreference();
    expect(document.body.className).toBe('theme-dark');
    expect(wallpaperVar()).toContain('/wallpaper_mist_dark.png"');
  });

  it('survives storage that throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => saveWallpaperPreference('flow', 'light')).not.toThrow();
    applySavedWallpaperPreference();
    expect(document.body.className).toBe('theme-dark');
  });

  it('saves the normalised id and "dark" for a missing theme', () => {
    saveWallpaperPreference('theme_light_preview', undefined);
    expect(JSON.parse(localStorage.getItem(WALLPAPER_PREFERENCE_KEY)!)).toEqual({ wallpaper: 'flow', theme: 'dark' });
    saveWallpaperPreference('', 'system');
    expect(JSON.parse(localStorage.getItem(WALLPAPER_PREFERENCE_KEY)!)).toEqual({ wallpaper: 'mist', theme: 'system' });
  });
});
