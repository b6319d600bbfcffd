// Timers of the top bar's page: the polls whose interval runs from the end of each call, the minute
// clock, and the wait for the tray pictures before the ready handshake; all on a given clock.
import { systemClock, type Clock, type Timer } from '../common/clock';

// Calls at once and then `interval` ms after each call ended, so slow answers never pile up. The
// answer (or the failure) goes to `done` unless the poll was stopped meanwhile.
export function startPoll<T>(
  call: () => Promise<T>,
  done: (outcome: { ok: true; value: T } | { ok: false; error: unknown }) => void,
  interval: number,
  clock: Clock = systemClock,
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
    timer = clock.later(interval, run);
  };
  void run();
  return () => {
    stopped = true;
    clock.cancel(timer);
  };
}

// Milliseconds from now to the next whole minute of the local clock.
export const untilNextMinute = (now: Date): number => 60_000 - (now.getSeconds() * 1000 + now.getMilliseconds());

// Ticks at each next whole minute of the local clock, reckoned again at every tick.
export function startMinuteClock(tick: (now: Date) => void, clock: Clock = systemClock): () => void {
  let timer: Timer | null = null;
  const next = () => {
    timer = clock.later(untilNextMinute(new Date(clock.now())), () => {
      tick(new Date(clock.now()));
      next();
    });
  };
  next();
  return () => clock.cancel(timer);
}

export interface PictureLike {
  complete: boolean;
  naturalWidth: number;
  addEventListener(type: 'load' | 'error', cb: () => void, options?: { once?: boolean }): void;
}

// Resolves once every picture has loaded or failed, each given at most `limit` ms; answers how many
// were drawn.
export async function settlePictures(pictures: readonly PictureLike[], limit = 1200, clock: Clock = systemClock): Promise<number> {
  await Promise.all(
    pictures.map(
      (p) =>
        new Promise<void>((resolve) => {
          if (p.complete) return resolve();
          const t = clock.later(limit, resolve);
          const end = () => {
            clock.cancel(t);
            resolve();
          };
          p.addEventListener('load', end, { once: true });
          p.addEventListener('error', end, { once: true });
        }),
    ),
  );
  return pictures.filter((p) => p.complete && p.naturalWidth > 0).length;
}
