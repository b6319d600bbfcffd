// The bar's notification-area icons in a stable order. Reads are coalesced (one in flight, at most one
// pending); the list is frozen while the overflow flyout is in use, because Explorer's answers are not
// trustworthy then. Hiding the taskbar only drops the answers of reads begun before it: later reads
// are filtered natively by what the visible taskbar showed, and icons that appear afterwards must
// still reach the bar. An empty answer keeps the shown icons for a moment, so one bad read does not
// make them flicker away.
import type { TrayIconEntry } from '../api';
import { systemClock, timerSet, type Clock, type Timer } from '../common/clock';

export const REQUEST_DELAY_MS = 80;
export const FIRST_READ_RETRY_MS = 250;
export const MISSING_GRACE_MS = 900;
export const PRUNE_DELAY_MS = 920;

export interface TrayPorts {
  read(): Promise<TrayIconEntry[]>;
  now(): number;
  changed(icons: readonly TrayIconEntry[]): void;
  loaded(): void;
}

export interface TrayList {
  icons(): readonly TrayIconEntry[];
  refresh(): Promise<void>;
  request(): void;
  publish(list: readonly TrayIconEntry[]): void;
  setOverflowActive(active: boolean): void;
  setTaskbarVisible(visible: boolean, trayIcons?: readonly TrayIconEntry[]): void;
  // Takes an icon off the bar at once (a press found it gone); the next read brings it back if it is there.
  forget(id: string): void;
  dispose(): void;
}

const described = (list: readonly TrayIconEntry[]) => list.map((i) => ({ id: i.id, name: i.name }));

export function createTrayList(ports: TrayPorts, clock: Clock = systemClock): TrayList {
  const timers = timerSet(clock);
  let icons: readonly TrayIconEntry[] = [];
  const missingSince = new Map<string, number>();
  let overflowActive = false;
  // Bumped when the taskbar hides: an answer begun under another value is stale.
  let taskbarEpoch = 0;
  let inFlight = false;
  let pending = false;
  let loaded = false;
  let disposed = false;
  let refreshTimer: Timer | null = null;
  let pruneTimer: Timer | null = null;

  const paused = () => overflowActive || disposed;
  const setIcons = (next: readonly TrayIconEntry[]) => {
    icons = next;
    ports.changed(next);
  };
  const refreshIn = (ms: number) => {
    timers.clear(refreshTimer);
    refreshTimer = timers.later(ms, () => {
      refreshTimer = null;
      void refresh();
    });
  };

  function prune() {
    pruneTimer = null;
    if (paused()) return;
    const now = ports.now();
    const kept = icons.filter((icon) => {
      const since = missingSince.get(icon.id);
      if (since === undefined || now - since < MISSING_GRACE_MS) return true;
      missingSince.delete(icon.id);
      return false;
    });
    if (kept.length !== icons.length) setIcons(kept);
  }

  function publish(list: readonly TrayIconEntry[]) {
    if (paused()) return;
    const now = ports.now();
    const answered = new Map<string, TrayIconEntry>();
    for (const icon of list) if (!answered.has(icon.id)) answered.set(icon.id, icon);
    const next: TrayIconEntry[] = [];
    const placed = new Set<string>();
    let waiting = false;
    for (const previous of icons) {
      const fresh = answered.get(previous.id);
      if (fresh) {
        missingSince.delete(previous.id);
        next.push(fresh);
        placed.add(previous.id);
        continue;
      }
      const since = missingSince.get(previous.id) ?? now;
      if (list.length === 0 && now - since < MISSING_GRACE_MS) {
        missingSince.set(previous.id, since);
        next.push(previous);
        placed.add(previous.id);
        waiting = true;
      } else {
        missingSince.delete(previous.id);
      }
    }
    for (const [id, icon] of answered) {
      if (placed.has(id)) continue;
      missingSince.delete(id);
      next.push(icon);
    }
    console.info('[tray] publishVisibleTrayIcons', described(next));
    setIcons(next);
    if (waiting) {
      timers.clear(pruneTimer);
      pruneTimer = timers.later(PRUNE_DELAY_MS, prune);
    }
  }

  async function refresh(): Promise<void> {
    if (disposed) return;
    if (inFlight) {
      pending = true;
      return;
    }
    inFlight = true;
    const epoch = taskbarEpoch;
    try {
      const list = await ports.read();
      if (disposed) return;
      console.info(
        '[tray] get_visible_tray_icons',
        list.map((i) => ({ id: i.id, name: i.name, icon: String(i.icon).slice(0, 32) })),
      );
      if (!paused() && epoch === taskbarEpoch) publish(list);
      if (!loaded) {
        loaded = true;
        ports.loaded();
      }
    } catch {
      // Until the first answer the bar keeps asking: the start-up handshake waits for it.
      if (!loaded && !paused()) refreshIn(FIRST_READ_RETRY_MS);
    } finally {
      inFlight = false;
    }
    if (pending && !paused()) {
      pending = false;
      refreshIn(REQUEST_DELAY_MS);
    }
  }

  function pause() {
    timers.clearAll();
    refreshTimer = null;
    pruneTimer = null;
    pending = false;
  }

  function request() {
    if (paused()) return;
    if (inFlight) pending = true;
    else refreshIn(REQUEST_DELAY_MS);
  }

  return {
    icons: () => icons,
    refresh,
    request,
    publish,
    setOverflowActive(active) {
      overflowActive = active;
      if (active) pause();
      else request();
    },
    setTaskbarVisible(visible, trayIcons) {
      if (!visible) {
        taskbarEpoch += 1;
        pause();
        return;
      }
      if (trayIcons) publish(trayIcons);
      request();
    },
    forget(id) {
      if (disposed) return;
      missingSince.delete(id);
      const kept = icons.filter((icon) => icon.id !== id);
      if (kept.length !== icons.length) setIcons(kept);
      request();
    },
    dispose() {
      disposed = true;
      pause();
    },
  };
}
