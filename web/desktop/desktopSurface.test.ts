import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  DEFAULT_WIDGET_LAYOUT,
  DESKTOP_WIDGET_IDS,
  completeWidgetLayout,
  packWidgetLayout,
  scheduleIdleTask,
  type WidgetLayoutEntry,
} from './desktopSurface';

const e = (id: string, size: WidgetLayoutEntry['size'], enabled = true, instanceId?: string): WidgetLayoutEntry => ({
  id,
  name: id,
  size,
  enabled,
  ...(instanceId ? { instanceId } : {}),
});
const ids = (list: WidgetLayoutEntry[]) => list.map((x) => x.instanceId ?? x.id);

describe('packWidgetLayout', () => {
  const A = e('clock', 'small', true, 'A');
  const B = e('weather', 'medium', true, 'B');
  const C = e('calendar', 'small', true, 'C');
  const D = e('countdown', 'medium', true, 'D');
  const X = e('todo', 'small', false, 'X');
  const N = e('news', 'small', true, 'N');
  test.each([
    ['small A, medium B, small C', [A, B, C], ['A', 'C', 'B']],
    ['medium B, small A', [B, A], ['B', 'A']],
    ['small A, medium B, small C, medium D', [A, B, C, D], ['A', 'C', 'B', 'D']],
    ['small A, medium B (A alone)', [A, B], ['A', 'B']],
    ['disabled and unknown last, in their order', [X, A, N, B, C], ['A', 'C', 'B', 'X', 'N']],
    ['a size other than small counts wide', [A, { ...B, size: undefined }, C], ['A', 'C', 'B']],
  ])('%s', (_, input, expected) => {
    expect(ids(packWidgetLayout(input, DESKTOP_WIDGET_IDS))).toEqual(expected);
  });
});

describe('completeWidgetLayout', () => {
  const stored = (list: unknown) => JSON.stringify(list);
  test('first start: the default layout of seven', () => {
    expect(completeWidgetLayout(null, true)).toEqual(DEFAULT_WIDGET_LAYOUT);
  });
  test.each([
    ['not valid JSON counts as absent', '{oops', true, ids(DEFAULT_WIDGET_LAYOUT as WidgetLayoutEntry[])],
    ['a non-array gives only the two appended', stored({ id: 'clock' }), true, ['hot-trends', 'sticky-note']],
    ['unknown ids and non-objects dropped', stored([e('news', 'small'), 3, null, e('clock', 'medium')]), false, ['clock', 'hot-trends', 'sticky-note']],
    ['duplicates: the first identity wins', stored([e('clock', 'medium'), e('clock', 'small'), e('clock', 'small', true, 'clock-1')]), false, ['clock', 'clock-1', 'hot-trends', 'sticky-note']],
  ])('%s', (_, text, force, expected) => {
    expect(ids(completeWidgetLayout(text, force))).toEqual(expected);
  });

  test('hot trends is appended enabled and medium; a disabled stored one stays disabled', () => {
    const appended = completeWidgetLayout(stored([e('clock', 'medium')]), false);
    expect(appended.find((x) => x.id === 'hot-trends')).toEqual({ id: 'hot-trends', name: '热榜 / Hot Trends', enabled: true, size: 'medium' });
    const kept = completeWidgetLayout(stored([e('hot-trends', 'medium', false)]), false);
    expect(kept.filter((x) => x.id === 'hot-trends')).toEqual([e('hot-trends', 'medium', false)]);
  });

  test('a disabled sticky note shows again only while the flag is absent', () => {
    const text = stored([e('sticky-note', 'small', false)]);
    expect(completeWidgetLayout(text, true)[0].enabled).toBe(true);
    expect(completeWidgetLayout(text, false)[0].enabled).toBe(false);
  });
});

describe('scheduleIdleTask', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  test('after the delay, in an idle slot with the time-out; the cancel stops both stages', () => {
    vi.useFakeTimers();
    const idle: { cb: () => void; timeout?: number }[] = [];
    const cancelled: number[] = [];
    vi.stubGlobal('requestIdleCallback', (cb: () => void, o?: { timeout: number }) => idle.push({ cb, timeout: o?.timeout }));
    vi.stubGlobal('cancelIdleCallback', (id: number) => cancelled.push(id));
    const task = vi.fn();
    scheduleIdleTask(task, 400, 1200);
    vi.advanceTimersByTime(399);
    expect(idle).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(idle).toEqual([{ cb: expect.any(Function), timeout: 1200 }]);
    idle[0].cb();
    expect(task).toHaveBeenCalledTimes(1);

    const cancel = scheduleIdleTask(task, 10);
    vi.advanceTimersByTime(10);
    cancel();
    expect(cancelled).toEqual([2]);
    const before = scheduleIdleTask(task, 10);
    before();
    vi.advanceTimersByTime(20);
    expect(idle).toHaveLength(2);
  });

  test('without idle callbacks the task runs in the timer', () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestIdleCallback', undefined);
    const task = vi.fn();
    scheduleIdleTask(task, 5);
    vi.advanceTimersByTime(5);
    expect(task).toHaveBeenCalledTimes(1);
  });
});
