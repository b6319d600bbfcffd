// Timers of the top bar's page: a set that dies with its owner, the polls whose interval runs from the
// end of each call, the minute clock, and the wait for the tray pictures before the ready handshake.

export type Timer = ReturnType<typeof setTimeout>;

export interface Timers {
  later(ms: number, fn: () => void): Timer;
  clear(timer: Timer | null): void;
  clearAll(): void;
}

export function timerSet(): Timers {
  const live = new Set<Timer>();
  return {
    later(ms, fn) {
      const t = setTimeout(() => {
        live.delete(t);
        fn();
      }, ms);
      live.add(t);
      return t;
    },
    clear(t) {
      if (t === null) return;
      clearTimeout(t);
      live.delete(t);
    },
    clearAll() {
      for (const t of live) clearTimeout(t);
      live.clear();
    },
  };
}

// Calls at once and then `interval` ms after each call ended, so slow answers never pile up. The
// answer (or the failure) goes to `done` unless the poll was stopped meanwhile.
export function startPoll<T>(
  call: () => Promise<T>,
  done: (outcome: { ok: true; value: T } | { ok: false; error: unknown }) => void,
  interval: number,
): () => void {
  let stopped = false;
  let timer: Timer | null = null;
  const run = async () => {
    timer = null;
    let outcome: { ok: true; value: T } | { ok: false; error: unknown };
    try {
      outcome = { ok: true, value: await call() };
    } catch (error) {
      outcome = { ok: false, error };
    }
    if (stopped) return;
    done(outcome);
    timer = setTimeout(run, interval);
  };
  void run();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

// Milliseconds from now to the next whole minute of the local clock.
export const untilNextMinute = (now: Date): number => 60_000 - (now.getSeconds() * 1000 + now.getMilliseconds());

// Ticks at the next whole minute of the local clock and then every minute.
export function startMinuteClock(tick: (now: Date) => void, now: () => Date = () => new Date()): () => void {
  let interval: ReturnType<typeof setInterval> | null = null;
  const timeout = setTimeout(() => {
    tick(now());
    interval = setInterval(() => tick(now()), 60_000);
  }, untilNextMinute(now()));
  return () => {
    clearTimeout(timeout);
    if (interval !== null) clearInterval(interval);
  };
}

export interface PictureLike {
  complete: boolean;
  naturalWidth: number;
  addEventListener(type: 'load' | 'error', cb: () => void, options?: { once?: boolean }): void;
}

// Resolves once every picture has loaded or failed, each given at most `limit` ms; answers how many
// were drawn.
export async function settlePictures(pictures: readonly PictureLike[], limit = 1200): Promise<number> {
  await Promise.all(
    pictures.map(
      (p) =>
        new Promise<void>((resolve) => {
          if (p.complete) return resolve();
          const t = setTimeout(resolve, limit);
          const end = () => {
            clearTimeout(t);
            resolve();
          };
          p.addEventListener('load', end, { once: true });
          p.addEventListener('error', end, { once: true });
        }),
    ),
  );
  return pictures.filter((p) => p.complete && p.naturalWidth > 0).length;
}
