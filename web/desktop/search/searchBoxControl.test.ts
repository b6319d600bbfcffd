// The search box's rules on a manual clock, through ports that record what they were asked and when.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualClock } from '../../common/clock';
import { createSearchBox, currentKey, menuPlace, nextKey, parentFolder, stillListed, type MenuAction, type SearchBoxPorts } from './searchBoxControl';
import type { SearchSuggestion } from './searchLogic';

const row = (key: string, over: Partial<SearchSuggestion> = {}): SearchSuggestion => ({
  type: 'path',
  key,
  text: key,
  path: `C:\\${key}`,
  label: '文档',
  iconKind: 'file',
  ...over,
});
const ROWS = ['a', 'b', 'c'].map((k) => row(k));

function world(failing: string[] = [], gone: string[] = []) {
  const clock = manualClock();
  const log: string[] = [];
  const call = (line: string) => {
    log.push(`${clock.now()} ${line}`);
    return failing.some((f) => line.startsWith(f)) ? Promise.reject(new Error('refused')) : Promise.resolve(null);
  };
  const ports: SearchBoxPorts = {
    openOrFocusApp: (path) => call(`open app ${path}`),
    openUrl: (url) => call(`open url ${url}`),
    openAiChatWindow: (query) => call(`ai ${query}`),
    openPath: (path) => call(`open ${path}`),
    revealPath: (path) => call(`reveal ${path}`),
    runPathAsAdministrator: (path) => call(`admin ${path}`),
    copyPathToClipboard: (path) => call(`copy ${path}`),
    focusBox: () => void log.push(`${clock.now()} focus box`),
    selectFull: () => void log.push(`${clock.now()} select full`),
    frame: (cb) => {
      const t = clock.later(16, cb);
      return () => clock.cancel(t);
    },
    exists: async (path) => {
      log.push(`${clock.now()} exists ${path}`);
      return !gone.includes(path);
    },
  };
  const box = createSearchBox(ports, clock);
  const blurs: number[] = [];
  const key = (k: string, shown = ROWS, composing = false) => box.key(k, composing, shown, () => blurs.push(clock.now()));
  return { clock, log, box, key, blurs };
}

beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('the chosen row', () => {
  it.each([
    ['nothing chosen: the first', null, 'a', 'b', 'c'],
    ['a row no longer shown: the first', 'gone', 'a', 'b', 'c'],
    ['the middle one', 'b', 'b', 'c', 'a'],
    ['the last wraps to the first', 'c', 'c', 'a', 'b'],
  ])('%s', (_, selected, current, down, up) => {
    expect(currentKey(ROWS, selected)).toBe(current);
    expect(nextKey(ROWS, current, 'ArrowDown')).toBe(down);
    expect(nextKey(ROWS, current, 'ArrowUp')).toBe(up);
  });

  it('a new query starts at its first row and closes the menu; a new tab closes the menu and keeps the choice', () => {
    const { box, key } = world();
    box.input('re');
    key('ArrowDown');
    box.openMenu(ROWS[1], 10, 10, { width: 800, height: 600 }, 1);
    box.setTab('document');
    expect(box.view()).toMatchObject({ selected: 'b', keyed: true, menu: null });
    box.select('a');
    expect(box.view()).toMatchObject({ selected: 'a', keyed: false });
    key('ArrowDown');
    box.openMenu(ROWS[1], 10, 10, { width: 800, height: 600 }, 1);
    box.input('rep');
    expect(box.view()).toMatchObject({ committed: 'rep', selected: null, menu: null });
  });
});

describe('typing', () => {
  it('an input method composition commits only at its end, and its keys are not the box’s', () => {
    const { box, key } = world();
    box.compositionStart();
    box.input('zhong');
    expect(box.view()).toMatchObject({ text: 'zhong', committed: '', open: true });
    expect(key('ArrowDown')).toBe(false);
    box.compositionEnd('中');
    expect(box.view().committed).toBe('中');
    expect([key('Process'), key('Enter', ROWS, true), key('ArrowDown', [])]).toEqual([false, false, false]);
    expect(key('ArrowDown')).toBe(true);
  });

  it('the dropdown closes 120 ms after a blur, unless the field is focused again first', async () => {
    const { box, clock } = world();
    box.focused();
    box.blurred();
    await clock.advanceTo(119);
    expect(box.view().open).toBe(true);
    await clock.advanceTo(120);
    expect(box.view().open).toBe(false);
    box.focused();
    box.blurred();
    await clock.advanceTo(200);
    box.focused();
    await clock.advanceTo(1000);
    expect(box.view().open).toBe(true);
  });

  it('Escape closes the full-screen view, which stays drawn closing for 350 ms; in the dropdown it closes and leaves the field', async () => {
    const { box, key, clock, blurs } = world();
    box.input('report');
    box.openFullscreen();
    expect(key('Escape')).toBe(true);
    expect(box.view()).toMatchObject({ fullscreen: false, closingFullscreen: true, text: 'report' });
    await clock.advanceTo(349);
    expect(box.view().closingFullscreen).toBe(true);
    await clock.advanceTo(350);
    expect(box.view().closingFullscreen).toBe(false);
    expect(blurs).toEqual([]);
    box.focused();
    expect(key('Escape', [])).toBe(true);
    expect(box.view().open).toBe(false);
    expect(blurs).toEqual([350]);
  });
});

describe('opening', () => {
  it.each([
    ['an application or file', row('x'), 'open app C:\\x'],
    ['a website', row('w', { type: 'url', url: 'https://example.com/', path: undefined }), 'open url https://example.com/'],
    ['the AI row with its own query', row('ai', { type: 'ai', actionQuery: '天气', path: undefined }), 'ai 天气'],
    ['the AI row with the query typed', row('ai', { type: 'ai', path: undefined }), 'ai report'],
  ])('Enter on %s opens it and clears the search, even when opening fails', async (_, chosen, line) => {
    for (const failing of [[], [line.split(' ')[0]]]) {
      const { box, key, clock, log } = world(failing);
      box.input('report');
      box.openFullscreen();
      expect(key('Enter', [chosen])).toBe(true);
      await clock.settle();
      // A file that failed to open is looked for; it is still there, so the search clears all the same.
      expect(log).toEqual(failing.length && chosen.type === 'path' ? [`0 ${line}`, `0 exists ${chosen.path}`] : [`0 ${line}`]);
      expect(box.view()).toMatchObject({ text: '', committed: '', open: false, fullscreen: false, closingFullscreen: true });
    }
  });

  it.each([
    ['open', 'open C:\\b', ''],
    ['reveal', 'reveal C:\\b', ''],
    ['admin', 'admin C:\\b', ''],
    ['copy', 'copy C:\\b', 'report'],
  ] as [MenuAction, string, string][])('the menu’s "%s" runs on the row’s path; only copying keeps the search', async (action, line, kept) => {
    const { box, clock, log } = world();
    box.input('report');
    box.openMenu(ROWS[1], 10, 10, { width: 800, height: 600 }, 1);
    await box.runMenu(action);
    await clock.settle();
    expect(log).toEqual([`0 ${line}`]);
    expect(box.view()).toMatchObject({ menu: null, text: kept });
  });

  it.each([
    ['a click or Enter on the row', (box: ReturnType<typeof world>['box']) => box.openRow(ROWS[1]), 'open app C:\\b'],
    ['the menu’s "open"', (box: ReturnType<typeof world>['box']) => (box.openMenu(ROWS[1], 10, 10, { width: 800, height: 600 }, 1), box.runMenu('open')), 'open C:\\b'],
  ])('%s on a file that is gone keeps the search, says so and drops the row', async (_, open, line) => {
    const { box, clock, log } = world([line.split(' C:')[0]], ['C:\\b']);
    box.input('report');
    await open(box);
    await clock.settle();
    expect(log).toEqual([`0 ${line}`, '0 exists C:\\b']);
    expect(box.view()).toMatchObject({ text: 'report', open: true, menu: null, gone: ['C:\\b'], goneNotice: true });
    box.input('repo');
    expect(box.view()).toMatchObject({ gone: ['C:\\b'], goneNotice: false });
  });

  it('a gone path that a later answer holds again is looked for again, and shows once it is back', async () => {
    const gone = ['C:\\a', 'C:\\b'];
    const { box, clock, log } = world(['open app'], gone);
    box.input('report');
    await box.openRow(ROWS[0]);
    await box.openRow(ROWS[1]);
    expect(box.view().gone).toEqual(['C:\\a', 'C:\\b']);
    gone.splice(0, 1); // a is back
    await box.recheck(['C:\\a', 'C:\\b', 'C:\\c']);
    await clock.settle();
    expect(box.view().gone).toEqual(['C:\\b']);
    expect(log.filter((l) => l.includes('exists')).slice(2)).toEqual(['0 exists C:\\a', '0 exists C:\\b']);
  });

  it('a file that failed to open but is still there clears the search as before', async () => {
    const { box, clock, log } = world(['open app']);
    box.input('report');
    await box.openRow(ROWS[1]);
    await clock.settle();
    expect(log).toEqual(['0 open app C:\\b', '0 exists C:\\b']);
    expect(box.view()).toMatchObject({ text: '', gone: [], goneNotice: false });
  });

  it.each([
    ['C:\\Docs\\a.txt', 'C:\\Docs'],
    ['C:\\a.txt', 'C:\\'],
    ['D:/x/y.md', 'D:/x'],
    ['nofolder.txt', null],
  ])('the folder of %s is %s', (path, folder) => expect(parentFolder(path)).toBe(folder));

  it.each([
    ['listed (in another case)', async () => ({ files: [{ path: 'c:\\docs\\A.TXT' }] }), true],
    ['not listed', async () => ({ files: [{ path: 'C:\\Docs\\b.txt' }] }), false],
    ['its folder gone', async () => Promise.reject('目标路径不是文件夹'), false],
    ['a listing that fails otherwise', async () => Promise.reject(new Error('拒绝访问')), true],
  ])('a path %s is still there: %s', async (_, scan, there) => {
    expect(await stillListed('C:\\Docs\\a.txt', scan)).toBe(there);
  });

  it.each([
    ['inside', 100, 100, 1, { x: 100, y: 100 }],
    ['past the corner', 790, 590, 1, { x: 800 - 184 - 8, y: 600 - 126 - 8 }],
    ['past the corner at half scale', 790, 590, 0.5, { x: 800 - 92 - 8, y: 600 - 63 - 8 }],
    ['past the top left, scale floored at 0.2', -5, 2, 0.1, { x: 8, y: 8 }],
  ])('the menu opens at the pointer, kept inside the window: %s', (_, x, y, scale, place) => {
    expect(menuPlace(x, y, { width: 800, height: 600 }, scale)).toEqual(place);
  });
});

describe('focus asked for', () => {
  it('the hotkey closes the full-screen view, opens the dropdown and focuses on the next frame; the floating ball focuses now, at 50 and at 150 ms', async () => {
    const { box, clock, log } = world();
    box.openFullscreen();
    box.focusRequested('hotkey');
    expect(box.view()).toMatchObject({ fullscreen: false, open: true });
    await clock.advanceTo(1000);
    box.focusRequested('floating-ball');
    await clock.advanceTo(2000);
    expect(log).toEqual(['16 focus box', '1000 focus box', '1050 focus box', '1150 focus box']);
  });

  it('a newer request or a closed view cancels what the older one still had to do', async () => {
    const { box, clock, log } = world();
    const cancel = box.focusRequested('floating-ball');
    await clock.advanceTo(60);
    cancel();
    box.openFullscreen();
    const unfocus = box.fullscreenDrawn();
    await clock.advanceTo(100);
    unfocus();
    await clock.advanceTo(1000);
    expect(log).toEqual(['0 focus box', '50 focus box', '76 select full']);
    // Drawn closed, there is nothing to focus.
    box.closeFullscreen();
    box.fullscreenDrawn();
    await clock.advanceTo(2000);
    expect(log).toHaveLength(3);
  });
});
