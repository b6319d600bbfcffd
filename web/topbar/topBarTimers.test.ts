import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settlePictures, startMinuteClock, startPoll, type PictureLike } from './topBarTimers';

const at = async (ms: number) => vi.advanceTimersByTimeAsync(ms - Date.now());

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

describe('polls', () => {
  it('ask again an interval after each call ended, failures included, until stopped', async () => {
    const calls: number[] = [];
    const outcomes: string[] = [];
    const stop = startPoll(
      () => {
        calls.push(Date.now());
        const n = calls.length;
        return new Promise<number>((resolve, reject) => setTimeout(() => (n === 2 ? reject(new Error('x')) : resolve(n)), 700));
      },
      (o) => outcomes.push(o.ok ? `ok ${o.value}` : 'failed'),
      3000,
    );
    await at(11_200);
    expect(calls).toEqual([0, 3700, 7400, 11_100]);
    expect(outcomes).toEqual(['ok 1', 'failed', 'ok 3']);
    stop();
    await at(20_000);
    // The call in flight when stopped is not reported and not followed by another.
    expect(calls).toHaveLength(4);
    expect(outcomes).toHaveLength(3);
  });

  it('tick the clock at the next whole minute and then every minute', async () => {
    vi.setSystemTime(new Date(2026, 11, 16, 12, 0, 45, 500));
    const start = Date.now();
    const ticks: number[] = [];
    const stop = startMinuteClock((now) => ticks.push(now.getTime() - start));
    await vi.advanceTimersByTimeAsync(14_499);
    expect(ticks).toEqual([]);
    await vi.advanceTimersByTimeAsync(1 + 120_000);
    expect(ticks).toEqual([14_500, 74_500, 134_500]);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(ticks).toHaveLength(3);
  });
});

describe('tray pictures', () => {
  function picture(complete: boolean, width = 20) {
    const handlers: Record<string, () => void> = {};
    const p: PictureLike & { fire(type: 'load' | 'error'): void } = {
      complete,
      naturalWidth: complete ? width : 0,
      addEventListener: (type, cb) => void (handlers[type] = cb),
      fire(type) {
        p.complete = true;
        p.naturalWidth = type === 'load' ? 20 : 0;
        handlers[type]?.();
      },
    };
    return p;
  }

  it('wait for each picture to load or fail, at most 1200 ms, and count the drawn ones', async () => {
    const drawn = picture(true);
    const broken = picture(true, 0);
    const late = picture(false);
    const failing = picture(false);
    const stuck = picture(false);
    let result: number | null = null;
    void settlePictures([drawn, broken, late, failing, stuck]).then((n) => (result = n));
    await at(100);
    late.fire('load');
    failing.fire('error');
    await at(1199);
    expect(result).toBeNull();
    await at(1200);
    expect(result).toBe(2);
    expect(await settlePictures([])).toBe(0);
  });
});
