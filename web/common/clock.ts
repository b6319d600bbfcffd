// Time as a port, so the pages' timed rules run the same on a test clock: `systemClock` is the page's
// own timers; `manualClock` moves only when told and runs what fell due in time order, letting the
// promises each timer started settle before the next one runs.

export type Timer = ReturnType<typeof setTimeout>;

export interface Clock {
  now(): number;
  later(ms: number, fn: () => void): Timer;
  cancel(timer: Timer | null): void;
}

// The globals are looked up on each call, so a page test that fakes them still drives the rules.
export const systemClock: Clock = {
  now: () => Date.now(),
  later: (ms, fn) => setTimeout(fn, ms),
  cancel: (timer) => {
    if (timer !== null) clearTimeout(timer);
  },
};

// Races a call against a timer: late, it fails with `expired()`; the call goes on and its late answer
// is ignored.
export function settleWithin<T>(promise: Promise<T>, ms: number, expired: () => Error, clock: Clock = systemClock): Promise<T> {
  let timer: Timer | null = null;
  const late = new Promise<never>((_, reject) => {
    timer = clock.later(ms, () => reject(expired()));
  });
  return Promise.race([promise, late]).finally(() => clock.cancel(timer));
}

// The next frame, or a short wait where none comes: a window that is covered or off every monitor is
// not drawn, and a bar must still size and place itself for a new layout then.
export function frameOrSoon(fn: () => void, ms = 100): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    fn();
  };
  const frame = requestAnimationFrame(run);
  const timer = setTimeout(run, ms);
}

// A set of timers that dies with its owner.
export interface TimerSet {
  later(ms: number, fn: () => void): Timer;
  clear(timer: Timer | null): void;
  clearAll(): void;
}

export function timerSet(clock: Clock = systemClock): TimerSet {
  const live = new Set<Timer>();
  return {
    later(ms, fn) {
      const t = clock.later(ms, () => {
        live.delete(t);
        fn();
      });
      live.add(t);
      return t;
    },
    clear(t) {
      if (t === null) return;
      clock.cancel(t);
      live.delete(t);
    },
    clearAll() {
      for (const t of live) clock.cancel(t);
      live.clear();
    },
  };
}

export interface ManualClock extends Clock {
  // Moves the time forward by `ms`, running each timer at its due time.
  advance(ms: number): Promise<void>;
  // Moves to the absolute time `at`.
  advanceTo(at: number): Promise<void>;
  // Lets the promises already started settle, without moving the time.
  settle(): Promise<void>;
}

// A macrotask runs only once every queued promise reaction has run.
const macrotask = () =>
  new Promise<void>((resolve) => (typeof setImmediate === 'function' ? setImmediate(resolve) : setTimeout(resolve, 0)));

type Due = { at: number; seq: number; fn: () => void };

export function manualClock(start = 0): ManualClock {
  let time = start;
  let seq = 0;
  const due = new Map<number, Due>();
  const next = (): Due | null => {
    let first: Due | null = null;
    for (const d of due.values()) if (!first || d.at < first.at || (d.at === first.at && d.seq < first.seq)) first = d;
    return first;
  };
  const clock: ManualClock = {
    now: () => time,
    later(ms, fn) {
      const id = ++seq;
      due.set(id, { at: time + Math.max(0, ms), seq: id, fn });
      return id as unknown as Timer;
    },
    cancel(timer) {
      if (timer !== null) due.delete(timer as unknown as number);
    },
    async settle() {
      // A few rounds: a promise settled by a macrotask of its own (a stand-in's reply) may start more.
      for (let i = 0; i < 3; i++) await macrotask();
    },
    async advanceTo(at) {
      await clock.settle();
      for (let first = next(); first && first.at <= at; first = next()) {
        due.delete(first.seq);
        time = Math.max(time, first.at);
        first.fn();
        await clock.settle();
      }
      time = Math.max(time, at);
      await clock.settle();
    },
    advance: (ms) => clock.advanceTo(time + ms),
  };
  return clock;
}
