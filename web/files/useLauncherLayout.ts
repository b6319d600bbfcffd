// The launcher's layout: built from the shown applications and the stored text, stored again on each
// change; and the icons the surface fills in, kept apart from it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { AppEntry, AppSettings } from '../api';
import type { SaveSettings, SettingsChange } from '../shared/settingsSaves';
import { createLauncherIcons, onlyIconsChanged } from './launcherIcons';
import { buildLayout, isLauncherApp, serializeLayout, type LayoutApp, type LayoutItem } from './launcherLayout';
import { errorText } from './pageTexts';

export function useLauncherLayout(apps: AppEntry[], settings: AppSettings | undefined, appError: boolean, setSettings: SaveSettings, fail: (text: string) => void) {
  const [layout, setLayout] = useState<LayoutItem[] | null>(null);
  const layoutRef = useRef<LayoutItem[] | null>(null);
  // What this page last asked to store, and the stored text it last saw: a stored text that changed
  // to something else came from elsewhere and replaces the page's own.
  const ownText = useRef<string | null>(null);
  const seenText = useRef<unknown>(undefined);
  // The layout is rebuilt when the applications change, not when the surface fills in their icons.
  const lastList = useRef<{ apps: AppEntry[]; shown: AppEntry[] } | null>(null);
  const shownApps = useMemo(() => {
    const last = lastList.current;
    const shown = last && onlyIconsChanged(last.apps, apps) ? last.shown : apps.filter(isLauncherApp);
    lastList.current = { apps, shown };
    return shown;
  }, [apps]);

  const save = useCallback(
    // `failure` null: the caller reports the failure itself.
    (change: SettingsChange, failure?: string | null) =>
      setSettings(change).catch((error: unknown) => {
        if (failure !== null) fail(failure ?? errorText(error));
        throw error;
      }),
    [setSettings, fail],
  );
  const commitLayout = useCallback(
    (next: LayoutItem[], extra?: SettingsChange, failure?: string | null) => {
      const text = serializeLayout(next);
      ownText.current = text;
      layoutRef.current = next;
      setLayout(next);
      return save((s) => ({ ...(extra ? extra(s) : s), launcherLayout: text }), failure);
    },
    [save],
  );

  const storedText = settings?.launcherLayout;
  useEffect(() => {
    if (!settings || appError || shownApps.length === 0) return;
    if (storedText !== seenText.current) {
      seenText.current = storedText;
      if (storedText !== ownText.current) ownText.current = null;
    }
    const result = buildLayout(shownApps, ownText.current ?? storedText);
    layoutRef.current = result.layout;
    setLayout(result.layout);
    // Not an action of the user's: a failed save here shows nothing and goes again with the next change.
    if (result.save !== null && result.save !== storedText) commitLayout(result.layout, undefined, null).catch(() => {});
  }, [shownApps, storedText, appError, settings !== undefined, commitLayout]);

  // Icons the surface fills in go to the cells that show them, not into the layout: the grid stays as it is.
  const [icons] = useState(() => {
    const store = createLauncherIcons();
    store.update(apps);
    return store;
  });
  useLayoutEffect(() => void icons.update(apps), [icons, apps]);
  const iconOf = (app: LayoutApp): LayoutApp => {
    const icon = icons.get(app.path) ?? app.icon;
    return icon === app.icon ? app : { ...app, icon };
  };

  return { layout, layoutRef, save, commitLayout, icons, iconOf };
}

export type CommitLayout = ReturnType<typeof useLauncherLayout>['commitLayout'];
export type SaveChange = ReturnType<typeof useLauncherLayout>['save'];
