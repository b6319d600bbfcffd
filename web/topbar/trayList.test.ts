import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TrayIconEntry } from '../api';
import { createTrayList } from './trayList';

const icon = (id: string, name = id, picture = `data:image/png;base64,${id}`): TrayIconEntry => ({ id, name, icon: picture });
const ids = (list: readonly TrayIconEntry[]) => list.map((i) => i.id);

// A list whose reads the test answers one by one (in call order); `answers` may also hold failures.
function setup() {
  const answers: ((TrayIconEntry[] | Error) | (() => Promise<TrayIconEntry[]>))[] = [];
  const reads: number[] = [];
  let loaded = 0;
  const shown: string[][] = [];
  const list = createTrayList({
    read: () => {
      reads.push(Date.now());
      const next = answers.shift() ?? [];
      if (typeof next === 'function') return next();
      return next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    },
    now: () => Date.now(),
    changed: (icons) => shown.push(ids(icons)),
    loaded: () => loaded++,
  });
  return { list, answers, reads, shown, loadedCount: () => loaded };
}

const at = async (ms: number) => vi.advanceTimersByTimeAsync(ms - Date.now());
const slow = (ms: number, value: TrayIconEntry[]) => () => new Promise<TrayIconEntry[]>((r) => setTimeout(() => r(value), ms));

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('publishing', () => {
  it('keeps the shown order: answered icons replaced in place, missing ones dropped, new ones appended', () => {
    const { list } = setup();
    list.publish([icon('a'), icon('b'), icon('c')]);
    list.publish([icon('d'), icon('c', 'C2'), icon('a'), icon('d')]);
    expect(ids(list.icons())).toEqual(['a', 'c', 'd']);
    expect(list.icons()[1].name).toBe('C2');
  });

  it('keeps icons through empty answers for 900 ms from when they first went missing, then prunes them', async () => {
    const { list } = setup();
    list.publish([icon('a'), icon('b')]);
    await at(100);
    list.publish([]);
    expect(ids(list.icons())).toEqual(['a', 'b']);
    await at(600);
    list.publish([]); // still within the 900 ms counted from 100
    await at(999);
    expect(ids(list.icons())).toEqual(['a', 'b']);
    await at(1000);
    list.publish([]);
    expect(ids(list.icons())).toEqual([]);

    // The prune removes them without a further answer; an icon seen again forgets its missing time.
    list.publish([icon('a'), icon('b')]);
    list.publish([]);
    await at(1500);
    list.publish([icon('a')]);
    expect(ids(list.icons())).toEqual(['a']);
    list.publish([]);
    await at(1500 + 919);
    expect(ids(list.icons())).toEqual(['a']);
    await at(1500 + 920);
    expect(ids(list.icons())).toEqual([]);
  });

  it('freezes the list while the flyout is in use, and reads again after', async () => {
    const { list, answers, reads } = setup();
    list.publish([icon('a')]);
    list.publish([]);
    list.setOverflowActive(true);
    await at(5000);
    expect(ids(list.icons())).toEqual(['a']); // the prune was cancelled with the pause
    list.publish([icon('x')]);
    list.request();
    await at(6000);
    expect(reads).toEqual([]);
    answers.push([icon('b')]);
    list.setOverflowActive(false);
    await at(6080);
    expect(reads).toEqual([6080]);
    expect(ids(list.icons())).toEqual(['b']);
  });

  it('goes on reading while the taskbar is hidden, so icons that appear later still arrive', async () => {
    const { list, answers, reads } = setup();
    list.publish([icon('own')]);
    list.request();
    list.setTaskbarVisible(false); // the request made before the hide is dropped with it
    await at(1000);
    expect(reads).toEqual([]);
    answers.push([icon('own'), icon('late')]);
    list.request(); // a change announced while hidden
    await at(1080);
    expect(reads).toEqual([1080]);
    expect(ids(list.icons())).toEqual(['own', 'late']);
    answers.push([icon('own'), icon('late'), icon('c')]);
    list.setTaskbarVisible(true, [icon('own'), icon('z')]);
    expect(ids(list.icons())).toEqual(['own', 'z']);
    await at(1160);
    expect(ids(list.icons())).toEqual(['own', 'late', 'c']);
  });
});

describe('reading', () => {
  it('retries a failing first read every 250 ms, and after the first answer never retries', async () => {
    const { list, answers, reads, loadedCount } = setup();
    answers.push(new Error('隐藏任务栏时未读取到可用托盘图标'), new Error('again'), [icon('a')], new Error('later'));
    await list.refresh();
    await at(1000);
    expect(reads).toEqual([0, 250, 500]);
    expect(loadedCount()).toBe(1);
    list.request();
    await at(5000);
    expect(reads).toEqual([0, 250, 500, 1080]);
    expect(ids(list.icons())).toEqual(['a']);
    expect(loadedCount()).toBe(1);
  });

  it('coalesces requests: one read in flight and one more 80 ms after it ended', async () => {
    const { list, answers, reads } = setup();
    answers.push(slow(300, [icon('a')]), [icon('a'), icon('b')]);
    void list.refresh();
    list.request();
    list.request();
    void list.refresh();
    await at(300);
    expect(reads).toEqual([0]);
    await at(379);
    expect(reads).toEqual([0]);
    await at(380);
    expect(reads).toEqual([0, 380]);
    expect(ids(list.icons())).toEqual(['a', 'b']);
    // Requests while idle restart the 80 ms timer.
    list.request();
    await at(420);
    list.request();
    await at(499);
    expect(reads).toHaveLength(2);
    await at(500);
    expect(reads).toEqual([0, 380, 500]);
  });

  it('drops an answer begun before the taskbar hid, or arriving after the page went away', async () => {
    const { list, answers, loadedCount } = setup();
    answers.push(slow(100, [icon('a')]), slow(100, [icon('b')]));
    void list.refresh();
    list.setTaskbarVisible(false);
    await at(100);
    expect(ids(list.icons())).toEqual([]);
    expect(loadedCount()).toBe(1); // the read itself succeeded
    list.setTaskbarVisible(true);
    await at(180);
    list.dispose();
    await at(1000);
    expect(ids(list.icons())).toEqual([]);
  });
});
