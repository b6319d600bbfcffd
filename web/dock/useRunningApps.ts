// The running applications (listening first, then asking, so no change falls between) and which of them
// the pinned applications stand for, by the identity each pinned path resolves to.
import { useEffect, useMemo, useState } from 'react';
import * as api from '../api';
import type { RunningApp } from '../api';
import type { DockItem } from '../shared/dockDefaults';
import { matchRunningApps, unpinnedRunningApps } from './dockModel';
import { warnWith } from '../common/log';
import { asText } from '../common/values';


export interface RunningAppsProps {
  apps: readonly DockItem[];
  // The paths are resolved only once the lists are loaded.
  loaded: boolean;
}

export interface RunningApps {
  running: RunningApp[];
  // Pinned path to running identity; null until first resolved, when no running application shows apart.
  pathMap: ReadonlyMap<string, string> | null;
  matches: ReadonlyMap<number, RunningApp>;
  unpinned: RunningApp[];
}

export function useRunningApps({ apps, loaded }: RunningAppsProps): RunningApps {
  const [running, setRunning] = useState<RunningApp[]>([]);
  const [pathMap, setPathMap] = useState<Map<string, string> | null>(null);

  useEffect(() => {
    let live = true;
    let eventArrived = false;
    const off = api
      .onRunningAppsChanged((list) => {
        eventArrived = true;
        if (live && Array.isArray(list)) setRunning(list);
      })
      .catch(() => () => {});
    void off.then(() =>
      api.getRunningApps().then(
        (list) => live && !eventArrived && Array.isArray(list) && setRunning(list),
        warnWith('Failed to load running apps:'),
      ),
    );
    return () => {
      live = false;
      void off.then((f) => f());
    };
  }, []);

  const pathsKey = apps.map((a) => asText(a.path).trim()).join('\n');
  const runningKey = running.map((r) => `${r.identity}|${r.executablePath}`).join('\n');
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    const paths = [...new Set(apps.map((a) => asText(a.path).trim()).filter((p) => p !== ''))];
    Promise.all(paths.map((p) => api.resolveRunningAppIdentity(p).then((id) => [p, id] as const, () => [p, null] as const))).then((pairs) => {
      if (!live) return;
      const map = new Map<string, string>();
      for (const [p, id] of pairs) if (typeof id === 'string' && id) map.set(p, id);
      setPathMap(map);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, pathsKey, runningKey]);

  const matches = useMemo(() => matchRunningApps(apps, running, pathMap ?? new Map()), [apps, running, pathMap]);
  const unpinned = useMemo(() => (pathMap ? unpinnedRunningApps(apps, running, matches) : []), [apps, running, matches, pathMap]);
  return { running, pathMap, matches, unpinned };
}
