import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { withTimeout } from '../api/timeout';
import { SHOW_RETRY_DELAYS_MS, startAppBarLoop, type AppBarLoop } from './appBarLoop';

// A loop whose show and sync the test answers: each call is recorded with its time and waits for
// `answerAfter` ms (never: the promise stays open), as the native side would.
function setup(opts: { sync?: () => Promise<boolean>; show?: () => Promise<unknown> } = {}) {
  const log = { shows: [] as number[], syncs: [] as number[], shown: 0 };
  const frames: (() => void)[] = [];
  const loop: AppBarLoop = startAppBarLoop({
    show: () => {
      log.shows.push(Date.now());
      return opts.show ? opts.show() : Promise.resolve(null);
    },
    sync: () => {
      log.syncs.push(Date.now());
      return opts.sync ? opts.sync() : Promise.resolve(false);
    },
    frame: (cb) => frames.push(cb),
    shown: () => log.shown++,
  });
  const runFrames = () => frames.splice(0).forEach((f) => f());
  return { log, loop, runFrames };
}

const after = (ms: number, value: boolean) => () => new Promise<boolean>((resolve) => setTimeout(() => resolve(value), ms));
const at = async (ms: number) => vi.advanceTimersByTimeAsync(ms - Date.now());

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the AppBar loop', () => {
  it('shows, syncs, marks the bar shown on the next frame and syncs again 5 s after each sync ended', async () => {
    const { log, loop, runFrames } = setup({ sync: after(300, true) });
    await at(300);
    expect(log.shows).toEqual([0]);
    expect(log.syncs).toEqual([0]);
    expect(log.shown).toBe(0);
    runFrames();
    expect(log.shown).toBe(1);
    await at(20_000);
    expect(log.syncs).toEqual([0, 5300, 10_600, 15_900]);
    expect(log.shows).toEqual([0]);
    loop.stop();
    await at(40_000);
    expect(log.syncs).toHaveLength(4);
  });

  it('retries a show whose sync times out eight times, 90.5 s of waiting in all, and keeps syncing', async () => {
    // The native sync never answers: the command wrapper's 5 s time-out fails each attempt.
    const { log, runFrames } = setup({ sync: () => withTimeout(new Promise<boolean>(() => {}), 5000, 'syncTopBarZOrder') });
    await at(300_000);
    runFrames();
    expect(log.shown).toBe(0);
    expect(log.shows).toHaveLength(1 + SHOW_RETRY_DELAYS_MS.length);
    const delays = warn.mock.calls
      .map((c: unknown[]) => /retrying in (\d+)ms/.exec(String(c[0]))?.[1])
      .filter(Boolean)
      .map(Number);
    expect(delays).toEqual([...SHOW_RETRY_DELAYS_MS]);
    expect(delays.reduce((a: number, b: number) => a + b, 0)).toBe(90_500);
    // Each retry waits its delay after the attempt failed; a failed attempt took at most the 5 s time-out.
    for (let i = 1; i < log.shows.length; i++) {
      const gap = log.shows[i] - log.shows[i - 1];
      expect(gap).toBeGreaterThanOrEqual(SHOW_RETRY_DELAYS_MS[i - 1]);
      expect(gap).toBeLessThanOrEqual(SHOW_RETRY_DELAYS_MS[i - 1] + 5000);
    }
    expect(error).toHaveBeenCalledWith('Failed to show top bar after AppBar retries:', expect.any(Error));
    expect(warn).toHaveBeenCalledWith('Top bar AppBar sync failed:', expect.objectContaining({ message: 'syncTopBarZOrder 超时（5000ms）' }));
    const syncsSoFar = log.syncs.length;
    await at(330_000);
    expect(log.syncs.length).toBeGreaterThan(syncsSoFar);
    expect(log.shows).toHaveLength(9);
  });

  it('fails a show whose sync finds one in flight, and recovers on a retry', async () => {
    let loop: AppBarLoop | null = null;
    let calls = 0;
    const run = setup({
      show: () => {
        // A running-apps trigger starts a sync while the first attempt is still showing.
        if (calls++ === 0) setTimeout(() => loop!.onRunningAppsChanged(), 10);
        return new Promise((resolve) => setTimeout(resolve, 100));
      },
      sync: after(1000, false),
    });
    loop = run.loop;
    await at(200);
    expect(run.log.syncs).toEqual([90]);
    expect(warn).toHaveBeenCalledWith(
      'Top bar AppBar registration failed; retrying in 500ms',
      expect.objectContaining({ message: '顶部栏 AppBar 工作区占位尚未生效' }),
    );
    await at(10_000);
    run.runFrames();
    expect(run.log.shown).toBe(1);
    expect(run.log.shows.length).toBeGreaterThan(2);
  });

  it('coalesces running-apps triggers: 80 ms later when idle, one pending run when busy', async () => {
    const { log, loop } = setup({ sync: after(500, true) });
    await at(500);
    loop.onRunningAppsChanged();
    loop.onRunningAppsChanged();
    await at(580);
    expect(log.syncs).toEqual([0, 580]);
    loop.onRunningAppsChanged();
    loop.onRunningAppsChanged();
    await at(1090);
    // Pending from the busy triggers: one more sync at once after the one in flight ended.
    expect(log.syncs).toEqual([0, 580, 1081]);
    await at(6580);
    expect(log.syncs).toHaveLength(3);
    await at(6581);
    expect(log.syncs).toEqual([0, 580, 1081, 6581]);
  });
});
