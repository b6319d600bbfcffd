// The colour mode a page follows for the theme setting: "light" and "dark" as they say, "system" the
// window's own theme (the session's colour mode) with its change events, the browser's colour-scheme
// query only when the window cannot tell. Anything else is dark, the setting's default.
import { useEffect, useState } from 'react';
import { getCurrentWindow } from '../api';

export type WindowThemeMode = 'dark' | 'light';

export function themeMode(value: unknown): WindowThemeMode {
  return value === 'light' ? 'light' : 'dark';
}

function colourSchemeQuery(): MediaQueryList | null {
  try {
    return typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
  } catch {
    return null;
  }
}

// Calls `apply` with the mode of `theme` and, for "system", with every change until the returned stop.
// Before the window answers, "system" starts from the colour-scheme query (dark where there is none).
export function followTheme(theme: unknown, apply: (mode: WindowThemeMode) => void, onUnreadable: (error: unknown) => void): () => void {
  if (theme !== 'system') {
    apply(themeMode(theme));
    return () => {};
  }
  let live = true;
  let off: (() => void) | null = null;
  const media = colourSchemeQuery();
  const fromMedia = () => live && apply(media?.matches === false ? 'light' : 'dark');
  fromMedia();
  void (async () => {
    try {
      const w = getCurrentWindow();
      const current = await w.theme();
      if (!current) throw new Error('no window theme');
      if (!live) return;
      apply(themeMode(current));
      const unlisten = await w.onThemeChanged((next) => live && apply(themeMode(next)));
      if (live) off = unlisten;
      else unlisten();
    } catch (error) {
      if (!live) return;
      onUnreadable(error);
      media?.addEventListener('change', fromMedia);
      off = () => media?.removeEventListener('change', fromMedia);
    }
  })();
  return () => {
    live = false;
    off?.();
  };
}

export function useWindowTheme(theme: unknown, owner: string): WindowThemeMode {
  const [mode, setMode] = useState<WindowThemeMode>(() => themeMode(theme));
  useEffect(
    () => followTheme(theme, setMode, (error) => console.warn(`Failed to get system theme in ${owner}:`, error)),
    [theme, owner],
  );
  return mode;
}
