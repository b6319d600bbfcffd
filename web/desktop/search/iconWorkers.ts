// Result icons: a page-wide cache of 128 paths (oldest out first; failures cached as no icon), shared
// pending look-ups, and three workers taking at most 24 paths of one result list in turn.
export interface IconLoaderOptions {
  lookup: (path: string) => Promise<string | null>;
  capacity?: number;
  perList?: number;
  workers?: number;
  timeoutMs?: number;
}

export interface IconLoader {
  // The cached icon (null: known to have none), or undefined when not looked up yet.
  cached: (path: string) => string | null | undefined;
  // Looks up the paths not yet cached; `onIcon` after each icon found. The returned function stops the
  // workers before their next look-up (a newer list).
  load: (paths: string[], onIcon: () => void) => () => void;
}

export const iconKey = (path: string) => path.trim().toLocaleLowerCase();

export function createIconLoader(options: IconLoaderOptions): IconLoader {
  const capacity = options.capacity ?? 128;
  const perList = options.perList ?? 24;
  const workers = options.workers ?? 3;
  const timeoutMs = options.timeoutMs ?? 2500;
  const cache = new Map<string, string | null>();
  const pending = new Map<string, Promise<string | null>>();

  const remember = (key: string, icon: string | null) => {
    cache.delete(key);
    cache.set(key, icon);
    while (cache.size > capacity) cache.delete(cache.keys().next().value as string);
  };

  const fetchIcon = (path: string): Promise<string | null> => {
    const key = iconKey(path);
    const held = pending.get(key);
    if (held) return held;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const expired = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), timeoutMs);
    });
    const look = Promise.race([options.lookup(path).catch(() => null), expired])
      .then((icon) => icon ?? null)
      .finally(() => {
        clearTimeout(timer);
        pending.delete(key);
      });
    const stored = look.then((icon) => {
      remember(key, icon);
      return icon;
    });
    pending.set(key, stored);
    return stored;
  };

  return {
    cached: (path) => cache.get(iconKey(path)),
    load: (paths, onIcon) => {
      let stopped = false;
      const seen = new Set<string>();
      const queue = paths.filter((p) => {
        const key = iconKey(p);
        if (cache.has(key) || seen.has(key)) return false;
        seen.add(key);
        return true;
      }).slice(0, perList);
      const work = async () => {
        while (!stopped && queue.length) {
          const path = queue.shift()!;
          const icon = await fetchIcon(path);
          if (icon && !stopped) onIcon();
        }
      };
      for (let i = 0; i < workers; i += 1) void work();
      return () => {
        stopped = true;
      };
    },
  };
}
