// The colour mode a page follows for the theme setting: "light" and "dark" as they say, "system" the
// window's own theme (the session's colour mode, which main and the dock follow too) with its change
// events; the browser's colour-scheme query only when the window cannot tell. Anything else is dark.
import { useEffect, useState } from 'react';
import { getCurrentWindow } from '../platform';

export type WindowThemeMode = 'dark' | 'light';

export function useWindowTheme(theme: unknown, owner: string): WindowThemeMode {
  const fixed: WindowThemeMode = theme === 'light' ? 'light' : 'dark';
  const [mode, setMode] = useState<WindowThemeMode>(fixed);
  useEffect(() => {
    if (theme !== 'system') {
      setMode(fixed);
      return;
    }
    let live = true;
    let off: (() => void) | null = null;
    const media = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    const fromMedia = () => live && setMode(media?.matches === false ? 'light' : 'dark');
    (async () => {
      try {
        const w = getCurrentWindow();
        const current = await w.theme();
        if (!current) throw new Error('no window theme');
        if (live) setMode(current === 'light' ? 'light' : 'dark');
        const unlisten = await w.onThemeChanged((next) => live && setMode(next === 'light' ? 'light' : 'dark'));
        if (live) off = unlisten;
        else unlisten();
      } catch (error) {
        console.warn(`Failed to get system theme in ${owner}:`, error);
        fromMedia();
        media?.addEventListener('change', fromMedia);
        off = () => media?.removeEventListener('change', fromMedia);
      }
    })();
    return () => {
      live = false;
      off?.();
    };
  }, [theme, fixed, owner]);
  return mode;
}
