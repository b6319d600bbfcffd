// Keeps the native bar in place: one show with a retry schedule, then a sync every 5 s measured from
// the end of the previous one. Syncs are coalesced (one in flight, at most one pending). A loop lives
// for one value of the top-bar switch; the page stops it and starts a new one when the switch changes.
import { systemClock, timerSet, type Clock, type Timer } from '../common/clock';

export const SYNC_INTERVAL_MS = 5000;
export const RUNNING_APPS_SYNC_DELAY_MS = 80;
export const SHOW_RETRY_DELAYS_MS = [500, 1000, 2000, 4000, 8000, 15000, 30000, 30000] as const;
export const STRIP_NOT_RESERVED = '顶部栏 AppBar 工作区占位尚未生效';

export interface AppBarPorts {
  show(): Promise<unknown>;
  sync(): Promise<boolean>;
  // The bar-shown flag is set on the next animation frame after a successful attempt.
  frame(cb: () => void): void;
  shown(): void;
}

export interface AppBarLoop {
  onRunningAppsChanged(): void;
  stop(): void;
}

export function startAppBarLoop(ports: AppBarPorts, clock: Clock = systemClock): AppBarLoop {
  const timers = timerSet(clock);
  let stopped = false;
  let inFlight = false;
  let pending = false;
  let syncTimer: Timer | null = null;
  let retries = 0;

  const scheduleSync = (ms: number) => {
    timers.clear(syncTimer);
    syncTimer = timers.later(ms, () => {
      syncTimer = null;
      void syncOnce();
    });
  };

  // The z-order answer, or null when nothing was synced (stopped, failed, or one already in flight).
  async function syncOnce(): Promise<boolean | null> {
    if (stopped) return null;
    if (inFlight) {
      pending = true;
      return null;
    }
    inFlight = true;
    let answer: boolean | null = null;
    try {
      answer = (await ports.sync()) === true;
    } catch (error) {
      console.warn('Top bar AppBar sync failed:', error);
    }
    inFlight = false;
    if (!stopped) {
      if (pending) {
        pending = false;
        scheduleSync(0);
      } else {
        scheduleSync(SYNC_INTERVAL_MS);
      }
    }
    return answer;
  }

  async function attempt(): Promise<void> {
    try {
      await ports.show();
      if (stopped) return;
      if ((await syncOnce()) === null) throw new Error(STRIP_NOT_RESERVED);
      retries = 0;
      ports.frame(() => {
        if (!stopped) ports.shown();
      });
    } catch (error) {
      if (stopped) return;
      if (retries >= SHOW_RETRY_DELAYS_MS.length) {
        console.error('Failed to show top bar after AppBar retries:', error);
        return;
      }
      const delay = SHOW_RETRY_DELAYS_MS[retries++];
      console.warn(`Top bar AppBar registration failed; retrying in ${delay}ms`, error);
      timers.later(delay, () => void attempt());
    }
  }

  void attempt();
  return {
    onRunningAppsChanged() {
      if (stopped) return;
      if (inFlight) pending = true;
      else scheduleSync(RUNNING_APPS_SYNC_DELAY_MS);
    },
    stop() {
      stopped = true;
      timers.clearAll();
    },
  };
}
