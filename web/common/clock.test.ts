import { afterEach, describe, expect, it, vi } from 'vitest';
import { frameOrSoon, manualClock, timerSet } from './clock';

describe('the manual clock', () => {
  it('runs timers at their due time in order, ties in the order set, and those set while running if due', async () => {
    const clock = manualClock(1000);
    const ran: string[] = [];
    const note = (name: string) => () => ran.push(`${clock.now()} ${name}`);
    clock.later(50, note('b'));
    clock.later(10, note('a'));
    clock.later(50, note('c'));
    clock.cancel(clock.later(20, note('cancelled')));
    clock.later(30, () => {
      note('d')();
      clock.later(0, note('d+0'));
      clock.later(100, note('too late'));
    });
    await clock.advance(60);
    expect(ran).toEqual(['1010 a', '1030 d', '1030 d+0', '1050 b', '1050 c']);
    expect(clock.now()).toBe(1060);
  });

  it('lets the promises a timer started settle before the next timer runs', async () => {
    const clock = manualClock();
    const ran: string[] = [];
    clock.later(10, () => void Promise.resolve().then(() => Promise.resolve()).then(() => ran.push('chained')));
    clock.later(10, () => ran.push('next'));
    const sleep = (ms: number) => new Promise<void>((resolve) => clock.later(ms, resolve));
    void (async () => {
      await sleep(5);
      await sleep(5);
      ran.push(`slept at ${clock.now()}`);
    })();
    await clock.advanceTo(10);
    // The second sleep was set at 5 for 10: after `next`, set at 0 for 10.
    expect(ran).toEqual(['chained', 'next', 'slept at 10']);
  });

  it('a timer set dies with its owner', async () => {
    const clock = manualClock();
    const timers = timerSet(clock);
    const ran: number[] = [];
    timers.later(10, () => ran.push(10));
    const kept = timers.later(20, () => ran.push(20));
    timers.later(30, () => ran.push(30));
    await clock.advanceTo(15);
    timers.clear(kept);
    timers.clearAll();
    await clock.advanceTo(100);
    expect(ran).toEqual([10]);
  });
});

describe('a frame or soon', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // A page not being drawn gets no frames; what waits for one must still run, once.
  it.each([
    ['a frame comes first', true, 1],
    ['no frame comes', false, 100],
  ])('runs once when %s', (_, frames, at) => {
    vi.useFakeTimers();
    const pending: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => pending.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => delete pending[id - 1]);
    const ran: number[] = [];
    const start = Date.now();
    frameOrSoon(() => ran.push(Date.now() - start));
    vi.advanceTimersByTime(1);
    if (frames) for (const cb of [...pending]) cb?.(0);
    vi.advanceTimersByTime(200);
    for (const cb of [...pending]) cb?.(0);
    expect(ran).toEqual([at]);
  });
});
